  // ---------- dropping files onto the page ----------

  // A dropped file's content travels through the bridge as text. Without its
  // content the program would record an empty file of that name, which looks
  // like a copy but is not one, so larger or unreadable files are left out.
  const MAX_DROP_DATA = 64 * 1024 * 1024;

  function hasFiles(e) { return e.dataTransfer && Array.from(e.dataTransfer.types || []).includes("Files"); }

  let dragDepth = 0;
  document.addEventListener("dragenter", (e) => {
    if (!hasFiles(e)) return;
    e.preventDefault();
    dragDepth++;
    panel.classList.add("drop-target");
  });
  document.addEventListener("dragover", (e) => {
    if (!hasFiles(e)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = "copy";
  });
  document.addEventListener("dragleave", () => {
    dragDepth = Math.max(0, dragDepth - 1);
    if (!dragDepth) panel.classList.remove("drop-target");
  });
  document.addEventListener("drop", async (e) => {
    e.preventDefault();
    dragDepth = 0;
    panel.classList.remove("drop-target");
    if (!e.dataTransfer) return;
    const files = Array.from(e.dataTransfer.files || []);
    if (!files.length) return;
    // WebView2 hands the File objects themselves to the program, which reads
    // where each lies and takes the file or folder from there: no copy, no
    // size limit. The program answers a drop through the fence's refresh.
    const webview = window.chrome && window.chrome.webview;
    if (webview && typeof webview.postMessageWithAdditionalObjects === "function") {
      webview.postMessageWithAdditionalObjects({ quilletDrop: true }, files);
      return;
    }
    const entries = Array.from(e.dataTransfer.items || [])
      .filter((i) => i.kind === "file")
      .map((i) => (i.webkitGetAsEntry ? i.webkitGetAsEntry() : null));
    const payload = [];
    const left = [];
    for (let i = 0; i < files.length; i++) {
      const file = files[i];
      const entry = entries[i];
      // A folder has no content to send; the program looks for it on the
      // desktop by name, and refuses it when it is not there rather than
      // making an empty file of that name.
      if (entry && entry.isDirectory) { payload.push({ name: file.name, folder: true }); continue; }
      if (file.size > MAX_DROP_DATA) { left.push(t("too_big", { name: file.name })); continue; }
      const data = await readBase64(file);
      if (data === null) { left.push(t("unreadable", { name: file.name })); continue; }
      payload.push({ name: file.name, size: file.size, data });
    }
    if (left.length) toast(left.join("\n"));
    if (payload.length) await call("fence_add_dropped", FENCE_ID, payload);
  });

  function readBase64(file) {
    return new Promise((resolve) => {
      const reader = new FileReader();
      reader.onload = () => {
        const s = String(reader.result || "");
        const comma = s.indexOf(",");
        resolve(comma >= 0 ? s.slice(comma + 1) : "");
      };
      reader.onerror = () => resolve(null);
      reader.readAsDataURL(file);
    });
  }
