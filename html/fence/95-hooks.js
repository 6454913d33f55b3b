  // ---------- hooks evaluated by the program ----------

  window.fenceRefresh = function () { load(); };
  window.fenceCloseMenu = function () { closeMenu(false); };
  window.fenceScroll = function (dy) {
    state.lastRoutedScroll = performance.now();
    const n = Number(dy);
    if (Number.isFinite(n)) grid.scrollBy({ top: n });
  };
  window.fenceSetPos = function (x, y) {
    state.pos = { x: Number(x), y: Number(y) };
    document.documentElement.dataset.x = String(state.pos.x);
    document.documentElement.dataset.y = String(state.pos.y);
    if (state.fence) { state.fence.x = state.pos.x; state.fence.y = state.pos.y; }
  };

  load();
