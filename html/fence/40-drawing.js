  // ---------- drawing ----------

  function isColour(c) { return typeof c === "string" && /^#[0-9A-Fa-f]{6}$/.test(c); }

  function applyLook(f) {
    const root = document.documentElement.style;
    const colour = isColour(f.color) ? f.color : null;
    panel.classList.toggle("no-color", !colour);
    if (colour) root.setProperty("--accent", colour);
    const opacity = Math.min(100, Math.max(20, Number(f.opacity) || 100));
    root.setProperty("--panel-alpha", String(opacity / 100));
    root.setProperty("--radius", Math.min(40, Math.max(0, Number(f.radius) || 0)) + "px");
    root.setProperty("--title-h", (Number(f.title_h) || 40) + "px");
    panel.classList.toggle("rolled", !!f.rolled);
  }

  // An inline editor would not survive a redraw, so a record that arrives while
  // the user types is drawn when the editing ends.
  function render() {
    const f = state.fence;
    if (!f) return;
    if (state.editing) { state.renderPending = true; return; }
    state.renderPending = false;
    document.documentElement.lang = state.lang;
    applyLook(f);
    $("title").textContent = f.title || "";
    const items = Array.isArray(f.items) ? f.items : [];
    const missing = items.filter((i) => i.missing).length;
    $("count").textContent = String(items.length);
    $("count").classList.toggle("has-missing", missing > 0);
    $("count").title = missing ? missing + " × " + t("missing") : "";
    $("menuBtn").title = t("fence_menu");
    const ids = new Set(items.map((i) => i.id));
    for (const id of [...state.selected]) if (!ids.has(id)) state.selected.delete(id);
    if (!ids.has(state.focusId)) state.focusId = null;

    const frag = document.createDocumentFragment();
    for (const item of items) frag.appendChild(renderItem(item));
    const keepScroll = grid.scrollTop;
    grid.replaceChildren(frag);
    grid.scrollTop = keepScroll;
    const empty = $("empty");
    empty.textContent = t("empty");
    empty.hidden = items.length > 0 || !!f.rolled;
    empty.style.top = "var(--title-h)";
  }

  function renderItem(item) {
    const node = el("div", "item");
    node.dataset.id = item.id;
    node.setAttribute("role", "option");
    const iconBox = el("div", "icon");
    if (typeof item.icon === "string" && item.icon.startsWith("data:image/")) {
      const img = document.createElement("img");
      img.alt = "";
      img.draggable = false;
      img.src = item.icon;
      iconBox.appendChild(img);
    } else {
      iconBox.appendChild(el("div", "placeholder"));
    }
    node.appendChild(iconBox);
    node.appendChild(el("div", "name", item.name || ""));
    node.title = item.missing ? (item.name || "") + " — " + t("missing") : (item.path || item.name || "");
    if (item.missing) {
      node.classList.add("missing");
      const mark = el("span", "missing-mark", "!");
      mark.title = t("missing");
      node.appendChild(mark);
    }
    if (state.selected.has(item.id)) node.classList.add("selected");
    if (state.focusId === item.id) node.classList.add("focused");
    node.setAttribute("aria-selected", state.selected.has(item.id) ? "true" : "false");
    return node;
  }

  function paintSelection() {
    for (const node of grid.querySelectorAll(".item")) {
      const id = node.dataset.id;
      node.classList.toggle("selected", state.selected.has(id));
      node.classList.toggle("focused", state.focusId === id);
      node.setAttribute("aria-selected", state.selected.has(id) ? "true" : "false");
    }
  }

  async function load() {
    const token = ++state.loadToken;
    const r = await call("fence_get", FENCE_ID);
    // A slower, older answer must not overwrite a newer one.
    if (token !== state.loadToken) return;
    if (!r || !r.ok || !r.fence) return;
    state.fence = r.fence;
    if (typeof r.fence.lang === "string" && TEXT[r.fence.lang]) state.lang = r.fence.lang;
    else state.lang = "en";
    render();
  }
