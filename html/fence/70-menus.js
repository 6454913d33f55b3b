  // ---------- menus ----------

  const SWATCHES = ["#4f8cff", "#7c5cff", "#e0569b", "#ff6b6b", "#ff9f43", "#f6c945", "#3ecf8e", "#22b8cf", "#8a94a6"];

  function menuButton(label, onClick, opts) {
    const b = el("button", "menu-item" + (opts && opts.danger ? " danger" : ""));
    b.type = "button";
    b.setAttribute("role", "menuitem");
    b.appendChild(el("span", "label", label));
    if (opts && opts.key) b.appendChild(el("span", "key", opts.key));
    b.dataset.action = (opts && opts.action) || "";
    b.addEventListener("click", (e) => { e.stopPropagation(); closeMenu(true); onClick(); });
    return b;
  }

  // A fence window is small: the menu stays inside it and scrolls when it is
  // taller; `minTop` keeps the menu button's menu below the title bar.
  function openMenu(x, y, build, minTop) {
    const wasOpen = state.menuOpen;
    const floor = minTop || 4;
    menu.replaceChildren();
    build(menu);
    menu.hidden = false;
    menu.style.left = "0px"; menu.style.top = "0px";
    menu.style.maxHeight = Math.max(80, window.innerHeight - floor - 4) + "px";
    const w = menu.offsetWidth, h = menu.offsetHeight;
    menu.style.left = Math.max(4, Math.min(x, window.innerWidth - w - 4)) + "px";
    menu.style.top = Math.max(floor, Math.min(y, window.innerHeight - h - 4)) + "px";
    state.menuOpen = true;
    if (!wasOpen) call("fence_menu_opened", FENCE_ID);
    menu.focus({ preventScroll: true });
  }

  // Arrow keys walk the menu's entries as in a native menu.
  menu.addEventListener("keydown", (e) => {
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
    e.preventDefault();
    e.stopPropagation();
    const entries = [...menu.querySelectorAll("button.menu-item")];
    if (!entries.length) return;
    const at = entries.indexOf(document.activeElement);
    const next = e.key === "ArrowDown" ? (at + 1) % entries.length : (at <= 0 ? entries.length - 1 : at - 1);
    entries[next].focus();
  });

  function closeMenu(report) {
    if (!state.menuOpen) return;
    state.menuOpen = false;
    menu.hidden = true;
    menu.replaceChildren();
    if (report) call("fence_menu_closed", FENCE_ID);
  }

  function buildItemMenu(m) {
    m.appendChild(menuButton(t("open"), actions.open, { key: "Enter", action: "open" }));
    m.appendChild(menuButton(t("open_location"), actions.open_location, { action: "open_location" }));
    m.appendChild(el("div", "menu-sep"));
    m.appendChild(menuButton(t("cut"), actions.cut, { key: "Ctrl+X", action: "cut" }));
    m.appendChild(menuButton(t("copy"), actions.copy, { key: "Ctrl+C", action: "copy" }));
    m.appendChild(menuButton(t("paste"), actions.paste, { key: "Ctrl+V", action: "paste" }));
    m.appendChild(el("div", "menu-sep"));
    m.appendChild(menuButton(t("rename"), actions.rename, { key: "F2", action: "rename" }));
    m.appendChild(menuButton(t("delete"), actions.delete, { key: "Del", action: "delete", danger: true }));
    m.appendChild(menuButton(t("remove"), actions.remove, { action: "remove" }));
    m.appendChild(el("div", "menu-sep"));
    m.appendChild(menuButton(t("properties"), actions.properties, { action: "properties" }));
  }

  // Sliders change the panel at once and tell the program at most once per frame.
  function liveSlider(label, min, max, value, unit, preview, send) {
    const wrap = document.createDocumentFragment();
    wrap.appendChild(el("div", "menu-section", label));
    const row = el("div", "slider-row");
    const input = document.createElement("input");
    input.type = "range"; input.min = String(min); input.max = String(max); input.value = String(value);
    const out = el("output", "", value + unit);
    let queued = false;
    input.addEventListener("input", () => {
      const v = Number(input.value);
      out.textContent = v + unit;
      preview(v);
      if (queued) return;
      queued = true;
      requestAnimationFrame(() => { queued = false; send(Number(input.value)); });
    });
    input.addEventListener("change", () => send(Number(input.value)));
    row.appendChild(input); row.appendChild(out);
    wrap.appendChild(row);
    return wrap;
  }

  function buildFenceMenu(m) {
    const f = state.fence || {};
    m.appendChild(menuButton(t("fence_rename"), startFenceRename, { action: "fence_rename" }));
    m.appendChild(menuButton(t("add_files"), () => call("fence_add_via_picker", FENCE_ID), { action: "add_files" }));
    m.appendChild(menuButton(t("add_folder"), () => call("fence_add_folder_via_picker", FENCE_ID), { action: "add_folder" }));
    m.appendChild(menuButton(t("paste"), actions.paste, { key: "Ctrl+V", action: "paste" }));
    m.appendChild(el("div", "menu-sep"));
    m.appendChild(el("div", "menu-section", t("colour")));
    const sw = el("div", "swatches");
    const current = typeof f.color === "string" ? f.color.toLowerCase() : "";
    for (const c of [...SWATCHES, "none"]) {
      const b = el("button", "swatch" + (c === "none" ? " none" : "") + (current === c ? " current" : ""));
      b.type = "button";
      b.dataset.color = c;
      b.title = c === "none" ? t("none") : c;
      if (c !== "none") b.style.background = c;
      b.addEventListener("click", async (e) => {
        e.stopPropagation();
        for (const s of sw.children) s.classList.toggle("current", s === b);
        if (state.fence) { state.fence.color = c; applyLook(state.fence); }
        await call("fence_set_color", FENCE_ID, c);
      });
      sw.appendChild(b);
    }
    m.appendChild(sw);
    m.appendChild(liveSlider(t("opacity"), 20, 100, Number(f.opacity) || 100, "%",
      (v) => { if (state.fence) { state.fence.opacity = v; applyLook(state.fence); } },
      (v) => call("fence_set_opacity", FENCE_ID, v)));
    m.appendChild(liveSlider(t("radius"), 0, 40, Number(f.radius) || 0, "px",
      (v) => { if (state.fence) { state.fence.radius = v; applyLook(state.fence); } },
      (v) => call("fence_set_radius", FENCE_ID, v)));
    m.appendChild(el("div", "menu-sep"));
    m.appendChild(menuButton(f.rolled ? t("roll_down") : t("roll_up"), toggleRolled, { action: "roll" }));
    m.appendChild(menuButton(t("hide"), () => call("fence_request_hide", FENCE_ID), { action: "hide" }));
    m.appendChild(menuButton(t("delete_fence"), confirmDeleteFence, { action: "delete_fence", danger: true }));
  }

  menu.addEventListener("pointerdown", (e) => e.stopPropagation());
  menu.addEventListener("contextmenu", (e) => { e.preventDefault(); e.stopPropagation(); });

  document.addEventListener("pointerdown", (e) => {
    if (state.menuOpen && !menu.contains(e.target) && e.target !== $("menuBtn")) closeMenu(true);
  }, true);

  document.addEventListener("contextmenu", (e) => {
    // The rename boxes keep the engine's own menu (cut, copy, paste of text).
    if (e.target.closest && e.target.closest("input, textarea")) return;
    e.preventDefault();
    if (state.editing) return;
    const node = itemNodeOf(e.target);
    if (node && grid.contains(node)) {
      if (!state.selected.has(node.dataset.id)) selectOnly(node.dataset.id);
      openMenu(e.clientX, e.clientY, buildItemMenu);
    } else {
      openMenu(e.clientX, e.clientY, buildFenceMenu);
    }
  });

  $("menuBtn").addEventListener("click", (e) => {
    e.stopPropagation();
    if (state.menuOpen) { closeMenu(true); return; }
    const r = $("menuBtn").getBoundingClientRect();
    openMenu(r.right - 200, r.bottom + 2, buildFenceMenu, bar.getBoundingClientRect().bottom + 2);
  });
  $("menuBtn").addEventListener("pointerdown", (e) => e.stopPropagation());
  $("menuBtn").addEventListener("dblclick", (e) => e.stopPropagation());

  async function toggleRolled() {
    const r = await call("fence_toggle_rolled", FENCE_ID);
    if (r && r.ok && state.fence) { state.fence.rolled = !!r.rolled; render(); }
  }
