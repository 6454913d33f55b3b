  // ---------- settings ----------

  async function setLanguage(lang) {
    const r = await call("set_language", lang);
    if (r && typeof r.language === "string") {
      state.lang = TEXT[r.language] ? r.language : "en";
      renderAll();
    }
  }

  function renderLang() {
    for (const b of $("langSeg").children) b.classList.toggle("on", b.dataset.lang === state.lang);
  }

  function setAutostartSwitch(on) {
    $("autostart").classList.toggle("on", !!on);
    $("autostart").setAttribute("aria-checked", on ? "true" : "false");
  }

  async function toggleAutostart() {
    const want = !$("autostart").classList.contains("on");
    const r = await call("set_autostart", want);
    if (r && typeof r.enabled === "boolean") setAutostartSwitch(r.enabled);
  }

  for (const b of $("langSeg").children) b.addEventListener("click", () => setLanguage(b.dataset.lang));
  $("autostart").addEventListener("click", toggleAutostart);
  $("openData").addEventListener("click", () => call("open_data_folder"));
