  // ---------- dragging the fence and its resize grip ----------

  // The program moves the native window after the cursor; the page only says
  // when a drag starts, that the cursor moved (once per frame at most, never
  // with a call still in flight) and when it ends.
  function dragController(handle, updateOp) {
    let drag = null;
    handle.addEventListener("pointerdown", (e) => {
      if (e.button !== 0 || state.editing) return;
      if (e.target.closest && e.target.closest("button, input")) return;
      e.preventDefault();
      handle.setPointerCapture(e.pointerId);
      drag = { id: e.pointerId, x: e.screenX, y: e.screenY, begun: null, moved: false, inflight: null, frame: 0, dirty: false };
    });
    const pump = () => {
      const d = drag;
      if (!d) return;
      d.frame = 0;
      if (!d.dirty || d.inflight) return;
      d.dirty = false;
      d.inflight = d.begun.then((ok) => (ok ? call(updateOp, FENCE_ID) : null)).finally(() => {
        d.inflight = null;
        if (d.dirty && drag === d && !d.frame) d.frame = requestAnimationFrame(pump);
      });
    };
    handle.addEventListener("pointermove", (e) => {
      const d = drag;
      if (!d || e.pointerId !== d.id) return;
      if (!d.begun) {
        if (Math.abs(e.screenX - d.x) < 3 && Math.abs(e.screenY - d.y) < 3) return;
        panel.classList.add("dragging");
        d.begun = call("fence_drag_begin", FENCE_ID).then((r) => !!(r && r.ok));
      }
      d.dirty = true;
      if (!d.frame) d.frame = requestAnimationFrame(pump);
    });
    const finish = async (e) => {
      const d = drag;
      if (!d || e.pointerId !== d.id) return;
      drag = null;
      if (d.frame) cancelAnimationFrame(d.frame);
      panel.classList.remove("dragging");
      if (!d.begun) return;
      await d.begun;
      if (d.inflight) await d.inflight;
      await call("fence_drag_end", FENCE_ID);
    };
    handle.addEventListener("pointerup", finish);
    handle.addEventListener("pointercancel", finish);
  }

  dragController(bar, "fence_move_update");
  dragController($("grip"), "fence_resize_update");

  bar.addEventListener("dblclick", (e) => {
    if (state.editing || (e.target.closest && e.target.closest("button, input"))) return;
    toggleRolled();
  });
