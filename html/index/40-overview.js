  // ---------- overview ----------

  // Pictures can arrive out of order (a poll and an operation's result); the
  // sequence number keeps an older one from replacing a newer one.
  // A picture like the one on screen draws nothing: the page is left alone
  // while nothing changes.
  let drawnPicture = '';
  function applyOverview(ov) {
    if (!ov || typeof ov !== "object" || !Array.isArray(ov.fences)) return;
    const seq = Number(ov.seq);
    if (Number.isFinite(seq) && seq <= state.seq) return;
    if (Number.isFinite(seq)) state.seq = seq;
    const picture = JSON.stringify({...ov, seq: 0});
    if (picture === drawnPicture) return;
    drawnPicture = picture;
    state.overview = ov;
    renderFences();
    renderTargetFences();
  }

  // One request at a time; news arriving meanwhile asks for one more after it.
  let refreshing = null, refreshAgain = false;
  async function refreshOverview() {
    if (refreshing) {
      refreshAgain = true;
      return refreshing;
    }
    refreshing = (async () => {
      do {
        refreshAgain = false;
        try {
          applyOverview(await api().get_overview_state());
        } catch (_) { /* shown on the next user action */
        }
      } while (refreshAgain);
    })();
    try {
      await refreshing;
    } finally {
      refreshing = null;
    }
  }

  function renderFences() {
    const ov = state.overview;
    const fences = ov.fences;
    const total = fences.reduce((n, f) => n + (Number(f.count) || 0), 0);
    $("fenceSummary").textContent = t("summary", { f: fences.length, n: total });
    const anyVisible = fences.some((f) => !f.hidden);
    $("toggleAll").textContent = anyVisible ? t("hide_all") : t("show_all");
    $("toggleAll").disabled = fences.length === 0;
    renderMini();
    renderStats();
    const list = $("fenceList");
    // A title being edited would be lost with its card; the list is redrawn
    // when the editing ends.
    if (state.editingFence && list.querySelector(".fc-edit")) return;
    if (!fences.length) {
      list.replaceChildren(el("div", "empty", t("no_fences")));
      return;
    }
    list.replaceChildren(...fences.map(renderFenceCard));
  }

  function renderFenceCard(f) {
    const card = el("div", "fence-card" + (f.hidden ? " is-hidden" : ""));
    card.dataset.id = f.id;
    if (isColour(f.color)) card.style.setProperty("--fc", f.color); else card.classList.add("no-color");
    const top = el("div", "fc-top");
    if (state.editingFence === f.id) {
      const input = el("input", "fc-edit");
      input.value = f.title || "";
      input.spellcheck = false;
      let done = false;
      const finish = async (commit) => {
        if (done) return;
        done = true;
        state.editingFence = null;
        const value = input.value.trim();
        if (commit && value !== (f.title || "")) await call("fence_rename", f.id, value);
        renderFences();
      };
      input.addEventListener("keydown", (e) => {
        if (e.key === "Enter") finish(true);
        else if (e.key === "Escape") finish(false);
      });
      input.addEventListener("blur", () => finish(true));
      top.appendChild(input);
      setTimeout(() => { input.focus(); input.select(); }, 0);
    } else {
      top.appendChild(el("div", "fc-title", f.title || ""));
    }
    card.appendChild(top);
    const meta = el("div", "fc-meta");
    meta.appendChild(el("span", "", Number(f.count) === 1 ? t("items_one") : t("items", { n: Number(f.count) || 0 })));
    if (Number(f.missing) > 0) meta.appendChild(el("span", "chip missing", t("missing", { n: Number(f.missing) })));
    meta.appendChild(el("span", "chip" + (f.hidden ? "" : " ok"), f.hidden ? t("hidden") : t("visible")));
    if (f.rolled) meta.appendChild(el("span", "chip", t("rolled")));
    card.appendChild(meta);
    const acts = el("div", "fc-actions");
    const vis = button(f.hidden ? t("show") : t("hide"), "small", () => call(f.hidden ? "fence_show" : "fence_hide", f.id));
    vis.dataset.action = "visibility";
    const focus = button(t("focus"), "small", () => call("fence_focus", f.id));
    focus.dataset.action = "focus";
    const ren = button(t("rename"), "small", () => { state.editingFence = f.id; renderFences(); });
    ren.dataset.action = "rename";
    const del = button(t("delete"), "small danger", () => confirmDelete(f));
    del.dataset.action = "delete";
    acts.append(vis, focus, ren, del);
    card.appendChild(acts);
    return card;
  }

  function renderStats() {
    const fences = state.overview.fences;
    const sum = (fn) => fences.reduce((n, f) => n + fn(f), 0);
    const tiles = [
      ["stat_visible", sum((f) => (f.hidden ? 0 : 1)), false],
      ["stat_hidden", sum((f) => (f.hidden ? 1 : 0)), false],
      ["stat_items", sum((f) => Number(f.count) || 0), false],
      ["stat_missing", sum((f) => Number(f.missing) || 0), true],
    ];
    $("stats").replaceChildren(...tiles.map(([key, n, alarm]) => {
      const tile = el("div", "stat" + (alarm && n > 0 ? " alarm" : ""));
      tile.dataset.stat = key;
      tile.appendChild(el("b", "", String(n)));
      tile.appendChild(el("span", "", t(key)));
      return tile;
    }));
  }

  function renderMini() {
    const mini = $("mini");
    const wp = state.wallpaper || {};
    const W = Number(wp.w) > 0 ? Number(wp.w) : 1920, H = Number(wp.h) > 0 ? Number(wp.h) : 1080;
    mini.style.aspectRatio = W + " / " + H;
    if (isImage(wp.data)) mini.style.backgroundImage = 'url("' + wp.data.replace(/["\\\n\r]/g, "") + '")';
    const nodes = state.overview.fences.map((f) => {
      const b = el("button", "mini-fence" + (f.hidden ? " hidden" : "") + (f.rolled ? " rolled" : ""));
      b.type = "button";
      b.dataset.id = f.id;
      b.title = f.title || "";
      if (isColour(f.color)) b.style.setProperty("--fc", f.color);
      else b.style.setProperty("--fc", "rgba(255,255,255,0.25)");
      const x = Number(f.x) || 0, y = Number(f.y) || 0, w = Math.max(1, Number(f.w) || 340);
      const h = f.rolled ? 40 : Math.max(1, Number(f.h) || 280);
      b.style.left = (x / W) * 100 + "%";
      b.style.top = (y / H) * 100 + "%";
      b.style.width = (w / W) * 100 + "%";
      b.style.height = (h / H) * 100 + "%";
      b.style.opacity = f.hidden ? "" : String(0.45 + (Math.min(100, Math.max(20, Number(f.opacity) || 100)) / 100) * 0.55);
      b.appendChild(el("div", "mini-bar"));
      b.appendChild(el("div", "mini-title", f.title || ""));
      b.addEventListener("click", () => call("fence_focus", f.id));
      return b;
    });
    mini.replaceChildren(...nodes);
  }

  $("newFence").addEventListener("click", () => call("fence_create", {}));
  $("toggleAll").addEventListener("click", () => call("fence_toggle_all"));

  // Fence pages change fences too (drags, renames, drops): the program tells
  // this page after every change it saves. Missing items are looked for on
  // the disk, which tells nobody, so the page looks again when it is focused.
  window.overviewChanged = refreshOverview;
  window.addEventListener("focus", refreshOverview);
