  // ---------- keyboard ----------

  function columns() {
    const nodes = grid.querySelectorAll(".item");
    if (nodes.length < 2) return 1;
    const top = nodes[0].offsetTop;
    let n = 0;
    for (const node of nodes) { if (node.offsetTop !== top) break; n++; }
    return Math.max(1, n);
  }

  function moveFocus(delta, extend) {
    const list = items().map((i) => i.id);
    if (!list.length) return;
    let i = list.indexOf(state.focusId);
    i = i < 0 ? 0 : Math.min(list.length - 1, Math.max(0, i + delta));
    const id = list[i];
    if (extend) selectRange(id); else selectOnly(id);
    const node = grid.querySelector('.item[data-id="' + CSS.escape(id) + '"]');
    if (node) node.scrollIntoView({ block: "nearest" });
  }

  document.addEventListener("keydown", (e) => {
    if (state.editing || !$("dialog").hidden) return;
    if (state.menuOpen) {
      if (e.key === "Escape") { e.preventDefault(); closeMenu(true); }
      return;
    }
    const ctrl = e.ctrlKey || e.metaKey;
    const key = e.key;
    if (key === "ArrowRight") moveFocus(1, e.shiftKey);
    else if (key === "ArrowLeft") moveFocus(-1, e.shiftKey);
    else if (key === "ArrowDown") moveFocus(columns(), e.shiftKey);
    else if (key === "ArrowUp") moveFocus(-columns(), e.shiftKey);
    else if (key === "Enter") actions.open();
    else if (key === "F2") actions.rename();
    else if (key === "Delete") actions.delete();
    else if (ctrl && (key === "c" || key === "C")) actions.copy();
    else if (ctrl && (key === "x" || key === "X")) actions.cut();
    else if (ctrl && (key === "v" || key === "V")) actions.paste();
    else if (ctrl && (key === "a" || key === "A")) {
      state.selected = new Set(items().map((i) => i.id)); paintSelection();
    } else if (key === "Escape") selectOnly(null);
    else return;
    e.preventDefault();
  });
