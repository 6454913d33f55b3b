  // ---------- deleting the fence ----------

  // Deleting a fence would otherwise leave the files it holds behind in
  // Quillet's store, where nothing ever restores them; they go back to the
  // desktop first and the fence is deleted only if every one of them made it.
  async function deleteFenceKeepingFiles() {
    const r = await call("fence_get", FENCE_ID);
    if (!r || !r.ok || !r.fence) return;
    for (const item of r.fence.items || []) {
      const res = await call("fence_remove_item", FENCE_ID, item.id);
      if (!res || res.ok !== true) { load(); return; }
    }
    await call("fence_delete", FENCE_ID);
  }

  function confirmDeleteFence() {
    const f = state.fence || {};
    const n = items().length;
    const dlg = $("dialog");
    const box = el("div", "dialog-box");
    box.setAttribute("role", "alertdialog");
    box.appendChild(el("div", "dialog-title", t("confirm_title", { title: f.title || "" })));
    box.appendChild(el("div", "dialog-body", n ? t("confirm_items", { n }) : t("confirm_empty")));
    const buttons = el("div", "dialog-buttons");
    const cancel = el("button", "btn", t("cancel"));
    const ok = el("button", "btn danger", t("confirm_delete"));
    cancel.type = ok.type = "button";
    cancel.dataset.action = "cancel"; ok.dataset.action = "confirm";
    const close = () => { dlg.hidden = true; dlg.replaceChildren(); };
    cancel.addEventListener("click", close);
    ok.addEventListener("click", () => { close(); deleteFenceKeepingFiles(); });
    box.addEventListener("keydown", (e) => { if (e.key === "Escape") close(); });
    buttons.appendChild(cancel); buttons.appendChild(ok);
    box.appendChild(buttons);
    dlg.replaceChildren(box);
    dlg.hidden = false;
    cancel.focus();
  }
