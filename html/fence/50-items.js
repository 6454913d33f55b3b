  // ---------- selection and items ----------

  const items = () => (state.fence && Array.isArray(state.fence.items) ? state.fence.items : []);
  const itemById = (id) => items().find((i) => i.id === id);
  const selectedIds = () => items().filter((i) => state.selected.has(i.id)).map((i) => i.id);
  const primaryId = () => (state.focusId && state.selected.has(state.focusId) ? state.focusId : selectedIds()[0] || null);

  function selectOnly(id) {
    state.selected = new Set(id ? [id] : []);
    state.focusId = id;
    state.anchorId = id;
    paintSelection();
  }

  function selectRange(toId) {
    const list = items().map((i) => i.id);
    const a = list.indexOf(state.anchorId || toId), b = list.indexOf(toId);
    if (a < 0 || b < 0) return selectOnly(toId);
    state.selected = new Set(list.slice(Math.min(a, b), Math.max(a, b) + 1));
    state.focusId = toId;
    paintSelection();
  }

  function itemNodeOf(target) { return target && target.closest ? target.closest(".item") : null; }

  grid.addEventListener("mousedown", (e) => {
    if (state.editing) return;
    const node = itemNodeOf(e.target);
    grid.focus({ preventScroll: true });
    if (!node) {
      if (e.button === 0) selectOnly(null);
      return;
    }
    const id = node.dataset.id;
    if (e.button === 2 && state.selected.has(id)) { state.focusId = id; paintSelection(); return; }
    if (e.shiftKey) selectRange(id);
    else if (e.ctrlKey || e.metaKey) {
      if (state.selected.has(id)) state.selected.delete(id); else state.selected.add(id);
      state.focusId = id; state.anchorId = id; paintSelection();
    } else selectOnly(id);
  });

  grid.addEventListener("dblclick", (e) => {
    const node = itemNodeOf(e.target);
    if (node && !state.editing) call("item_open", FENCE_ID, node.dataset.id);
  });

  async function forSelected(op) {
    for (const id of selectedIds()) await call(op, FENCE_ID, id);
  }

  const actions = {
    open: () => forSelected("item_open"),
    open_location: () => { const id = primaryId(); if (id) call("item_open_location", FENCE_ID, id); },
    rename: () => { const id = primaryId(); if (id) startItemRename(id); },
    // The clipboard holds one request at a time, so only the focused item goes there.
    copy: () => { const id = primaryId(); if (id) call("item_copy", FENCE_ID, id); },
    cut: () => { const id = primaryId(); if (id) call("item_cut", FENCE_ID, id); },
    paste: () => call("fence_paste", FENCE_ID),
    delete: () => forSelected("item_delete"),
    properties: () => { const id = primaryId(); if (id) call("item_properties", FENCE_ID, id); },
    remove: () => forSelected("fence_remove_item"),
  };
