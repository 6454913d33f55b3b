  // ---------- navigation and start ----------

  function showView(view) {
    state.view = view;
    for (const b of document.querySelectorAll(".nav")) b.classList.toggle("active", b.dataset.view === view);
    $("fencesView").hidden = view !== "fences";
    $("assistantView").hidden = view !== "assistant";
    $("settingsView").hidden = view !== "settings";
    if (view === "assistant") refreshAi();
  }

  function renderAll() {
    document.documentElement.lang = state.lang;
    for (const n of document.querySelectorAll("[data-t]")) n.textContent = t(n.dataset.t);
    $("prompt").placeholder = t("prompt");
    $("noticeSearch").placeholder = t("search_notices");
    renderLang();
    renderFences();
    renderTargetFences();
    renderSetup();
    renderNotices();
    if (state.models) {
      const o = $("model").querySelector('option[value="__custom"]');
      if (o) o.textContent = t("custom");
      for (const e of $("effort").options) if (TEXT.en["effort_" + e.value]) e.textContent = t("effort_" + e.value);
    }
  }

  // The engine's page menu (reload, back, inspect) has no place in an
  // application window; text fields and selected text keep theirs for copying.
  document.addEventListener("contextmenu", (e) => {
    const editable = e.target.closest && e.target.closest("input, textarea, select");
    const selection = window.getSelection && String(window.getSelection());
    if (!editable && !selection) e.preventDefault();
  });

  for (const b of document.querySelectorAll(".nav")) b.addEventListener("click", () => showView(b.dataset.view));
  $("recoveryDone").addEventListener("click", () => { $("recovery").hidden = true; });

  // What the program set right at start (a damaged file kept aside, items
  // found in its store without a fence): the user hears it once, here.
  function showRecoveryNotes(r) {
    const notes = r && Array.isArray(r.notes) ? r.notes.filter((n) => typeof n === "string" && n) : [];
    $("recoveryList").replaceChildren(...notes.map((n) => el("li", "", n)));
    $("recovery").hidden = notes.length === 0;
  }

  async function start() {
    renderAll();
    const [init, images, wallpaper, autostart, recovery] = await Promise.all([
      call("get_initial_state"), call("get_images"), call("get_wallpaper"), call("get_autostart"),
      call("get_recovery_notes"),
    ]);
    showRecoveryNotes(recovery);
    if (init && typeof init === "object") {
      state.lang = TEXT[init.language] ? init.language : "en";
      $("dataPath").textContent = init.data_path || "";
    }
    if (images && isImage(images.logo)) {
      const img = document.createElement("img");
      img.alt = "";
      img.src = images.logo;
      $("logo").replaceChildren(img);
    }
    if (images && isImage(images.gear)) {
      const img = document.createElement("img");
      img.alt = "";
      img.src = images.gear;
      $("gear").replaceChildren(img);
    }
    if (wallpaper && typeof wallpaper === "object") state.wallpaper = wallpaper;
    if (autostart && typeof autostart === "object") setAutostartSwitch(autostart.enabled !== false);
    await refreshOverview();
    renderAll();
    refreshAi();
  }

  start();
