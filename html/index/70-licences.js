  // ---------- open-source notices ----------

  async function showNotices() {
    const r = await call("get_third_party_licenses");
    state.notices = r && Array.isArray(r.items) ? r.items : [];
    state.noticeSel = state.notices.length ? 0 : -1;
    $("noticesClosed").hidden = true;
    $("noticesOpen").hidden = false;
    renderNotices();
  }

  function renderNotices() {
    if (!state.notices) return;
    const q = $("noticeSearch").value.trim().toLowerCase();
    const list = $("noticeList");
    const shown = state.notices
      .map((n, i) => ({ n, i }))
      .filter(({ n }) => !q || [n.name, n.version, n.license_type, n.license_file].some((s) => String(s || "").toLowerCase().includes(q)));
    if (!shown.length) { list.replaceChildren(el("div", "notice muted", t("no_notices"))); $("noticeText").textContent = ""; return; }
    if (!shown.some(({ i }) => i === state.noticeSel)) state.noticeSel = shown[0].i;
    list.replaceChildren(...shown.map(({ n, i }) => {
      const b = el("button", "notice" + (i === state.noticeSel ? " on" : ""));
      b.type = "button";
      b.appendChild(el("span", "n-type", n.license_type || ""));
      b.appendChild(el("span", "", (n.name || "") + (n.version ? " " + n.version : "")));
      b.addEventListener("click", () => { state.noticeSel = i; renderNotices(); });
      return b;
    }));
    const sel = state.notices[state.noticeSel];
    $("noticeText").textContent = sel ? (sel.license_file ? sel.license_file + "\n\n" : "") + (sel.body || "") : "";
  }

  $("showNotices").addEventListener("click", showNotices);
  $("noticeSearch").addEventListener("input", renderNotices);
