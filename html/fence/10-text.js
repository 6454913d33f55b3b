  // ---------- text ----------

  const TEXT = {
    "en": {
      open: "Open", open_location: "Open file location", rename: "Rename", copy: "Copy", cut: "Cut",
      paste: "Paste", delete: "Delete", properties: "Properties", remove: "Remove from fence",
      fence_rename: "Rename fence", colour: "Colour", none: "None", opacity: "Opacity", radius: "Corner radius",
      roll_up: "Roll up", roll_down: "Roll down", hide: "Hide fence", delete_fence: "Delete fence…",
      add_files: "Add files…", add_folder: "Add folder…", fence_menu: "Fence menu",
      confirm_title: "Delete the fence “{title}”?",
      confirm_items: "Its {n} item(s) go back to the desktop.",
      confirm_empty: "It holds no items.",
      cancel: "Cancel", confirm_delete: "Delete fence",
      missing: "File not found", empty: "Drop files here, or right-click to add them",
      too_big: "“{name}” is too large to copy into the fence from here; it was left where it is.",
      unreadable: "“{name}” could not be read; it was left where it is.",
      failed: "Something went wrong: {err}",
    },
    "zh-Hant": {
      open: "開啟", open_location: "開啟檔案位置", rename: "重新命名", copy: "複製", cut: "剪下",
      paste: "貼上", delete: "刪除", properties: "內容", remove: "從框中移除",
      fence_rename: "重新命名框", colour: "顏色", none: "無", opacity: "不透明度", radius: "圓角",
      roll_up: "收合", roll_down: "展開", hide: "隱藏框", delete_fence: "刪除框…",
      add_files: "新增檔案…", add_folder: "新增資料夾…", fence_menu: "框選單",
      confirm_title: "要刪除框「{title}」嗎？",
      confirm_items: "框內的 {n} 個項目會放回桌面。",
      confirm_empty: "此框沒有項目。",
      cancel: "取消", confirm_delete: "刪除框",
      missing: "找不到檔案", empty: "將檔案拖曳到這裡，或按右鍵新增",
      too_big: "「{name}」太大，無法從這裡複製到框中；檔案保留在原處。",
      unreadable: "無法讀取「{name}」；檔案保留在原處。",
      failed: "發生錯誤：{err}",
    },
  };

  function t(key, values) {
    const table = TEXT[state.lang] || TEXT.en;
    let s = table[key] !== undefined ? table[key] : TEXT.en[key] !== undefined ? TEXT.en[key] : key;
    if (values) s = s.replace(/\{(\w+)\}/g, (m, k) => (values[k] !== undefined ? String(values[k]) : m));
    return s;
  }
