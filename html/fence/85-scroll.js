  // ---------- scrolling ----------

  // Wheel turns over a fence are routed by the program through fenceScroll, so
  // the page's own wheel scrolling is off. Where nothing routes them, the turn
  // is applied here instead so the fence still scrolls.
  grid.addEventListener("wheel", (e) => {
    e.preventDefault();
    const at = performance.now();
    const dy = e.deltaMode === 1 ? e.deltaY * 40 : e.deltaMode === 2 ? e.deltaY * grid.clientHeight : e.deltaY;
    setTimeout(() => {
      if (state.lastRoutedScroll >= at - 150) return;
      grid.scrollBy({ top: dy });
    }, 150);
  }, { passive: false });
