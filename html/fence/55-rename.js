  // ---------- renaming in place ----------

  function endEditing() {
    state.editing = false;
    if (state.renderPending) render();
  }

  function startItemRename(id) {
    const node = grid.querySelector('.item[data-id="' + CSS.escape(id) + '"]');
    const item = itemById(id);
    if (!node || !item) return;
    const nameEl = node.querySelector(".name");
    const input = document.createElement("textarea");
    input.className = "name-edit";
    input.rows = 2;
    input.value = item.name || "";
    input.spellcheck = false;
    nameEl.replaceWith(input);
    state.editing = true;
    input.focus();
    const dot = input.value.lastIndexOf(".");
    input.setSelectionRange(0, dot > 0 ? dot : input.value.length);
    let done = false;
    const finish = async (commit) => {
      if (done) return;
      done = true;
      const value = input.value.trim();
      const rename = commit && value && value !== item.name;
      const setName = (name) => { const current = itemById(id); if (current) current.name = name; };
      input.replaceWith(nameEl);
      if (rename) { nameEl.textContent = value; setName(value); }
      endEditing();
      grid.focus({ preventScroll: true });
      if (rename) {
        const r = await call("item_rename", FENCE_ID, id, value);
        if (!r || r.ok === false) { setName(item.name); render(); }
      }
    };
    input.addEventListener("keydown", (e) => {
      e.stopPropagation();
      if (e.key === "Enter") { e.preventDefault(); finish(true); }
      else if (e.key === "Escape") { e.preventDefault(); finish(false); }
    });
    input.addEventListener("blur", () => finish(true));
  }

  function startFenceRename() {
    if (!state.fence || bar.querySelector(".title-edit")) return;
    const titleEl = $("title");
    const input = document.createElement("input");
    input.className = "title-edit";
    input.value = state.fence.title || "";
    input.spellcheck = false;
    titleEl.hidden = true;
    bar.insertBefore(input, titleEl);
    state.editing = true;
    input.focus();
    input.select();
    let done = false;
    const finish = async (commit) => {
      if (done) return;
      done = true;
      endEditing();
      const value = input.value.trim();
      input.remove();
      titleEl.hidden = false;
      if (commit && value !== (state.fence.title || "")) {
        const r = await call("fence_rename", FENCE_ID, value);
        if (r && r.ok) { state.fence.title = r.title; titleEl.textContent = r.title || ""; }
      }
    };
    input.addEventListener("keydown", (e) => {
      e.stopPropagation();
      if (e.key === "Enter") { e.preventDefault(); finish(true); }
      else if (e.key === "Escape") { e.preventDefault(); finish(false); }
    });
    input.addEventListener("pointerdown", (e) => e.stopPropagation());
    input.addEventListener("blur", () => finish(true));
  }
