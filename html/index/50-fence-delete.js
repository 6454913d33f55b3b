  // ---------- deleting a fence ----------

  function confirmDialog(title, body, okLabel) {
    return new Promise((resolve) => {
      const modal = $("modal");
      const box = el("div", "modal-box");
      box.setAttribute("role", "alertdialog");
      box.appendChild(el("div", "modal-title", title));
      box.appendChild(el("div", "modal-body", body));
      const row = el("div", "modal-buttons");
      const close = (v) => { modal.hidden = true; modal.replaceChildren(); resolve(v); };
      const cancel = button(t("cancel"), "", () => close(false));
      cancel.dataset.action = "cancel";
      const ok = button(okLabel, "danger", () => close(true));
      ok.dataset.action = "confirm";
      row.append(cancel, ok);
      box.appendChild(row);
      box.addEventListener("keydown", (e) => { if (e.key === "Escape") close(false); });
      modal.replaceChildren(box);
      modal.hidden = false;
      cancel.focus();
    });
  }

  // Deleting a fence record alone would strand the files it holds in Quillet's
  // store; they are taken out (back to the desktop) first, and the fence goes
  // only when all of them made it.
  async function emptyFence(id) {
    const r = await call("fence_get", id);
    if (!r || !r.ok || !r.fence) return false;
    for (const item of r.fence.items || []) {
      const res = await call("fence_remove_item", id, item.id);
      if (!res || res.ok !== true) return false;
    }
    return true;
  }

  async function confirmDelete(f) {
    const n = Number(f.count) || 0;
    const yes = await confirmDialog(t("confirm_title", { title: f.title || "" }),
      n ? t("confirm_items", { n }) : t("confirm_empty"), t("confirm_delete"));
    if (!yes) return;
    if (await emptyFence(f.id)) await call("fence_delete", f.id);
  }
