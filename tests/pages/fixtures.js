// Records shaped like the program's, with hand-drawn icons, for the page tests.
"use strict";

const svg = (body) => "data:image/svg+xml;base64," + Buffer.from(
  '<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96" preserveAspectRatio="none">' + body + "</svg>").toString("base64");

const page = (colour, lines) => svg(
  '<defs><linearGradient id="g" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#ffffff"/><stop offset="1" stop-color="#dde3ee"/></linearGradient></defs>' +
  '<path d="M22 8h36l18 18v62H22z" fill="url(#g)" stroke="#b8c1d1"/><path d="M58 8v18h18" fill="#c9d1de"/>' +
  '<rect x="22" y="60" width="54" height="22" fill="' + colour + '"/>' +
  '<text x="49" y="76" font-family="DejaVu Sans" font-size="12" font-weight="700" fill="#fff" text-anchor="middle">' + lines + "</text>");

const ICONS = {
  folder: svg('<defs><linearGradient id="f" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#ffd66b"/><stop offset="1" stop-color="#f2a93b"/></linearGradient></defs>' +
    '<path d="M8 22a4 4 0 0 1 4-4h24l8 8h40a4 4 0 0 1 4 4v46a4 4 0 0 1-4 4H12a4 4 0 0 1-4-4z" fill="#e39a2d"/>' +
    '<path d="M8 34a4 4 0 0 1 4-4h72a4 4 0 0 1 4 4v42a4 4 0 0 1-4 4H12a4 4 0 0 1-4-4z" fill="url(#f)"/>'),
  doc: page("#2f6fd6", "DOC"),
  sheet: page("#1f9d5b", "XLS"),
  pdf: page("#d9424c", "PDF"),
  image: svg('<rect x="10" y="16" width="76" height="64" rx="6" fill="#eaf2ff" stroke="#b8c7e0"/>' +
    '<circle cx="34" cy="36" r="7" fill="#f6c945"/><path d="M14 74l22-24 14 14 10-10 22 20z" fill="#3f8f5a"/>'),
  app: svg('<defs><linearGradient id="a" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#7c5cff"/><stop offset="1" stop-color="#22b8cf"/></linearGradient></defs>' +
    '<rect x="14" y="14" width="68" height="68" rx="16" fill="url(#a)"/><path d="M36 34l24 14-24 14z" fill="#fff"/>'),
};

const wallpaperSvg = (body) => "data:image/svg+xml;base64," + Buffer.from(
  '<svg xmlns="http://www.w3.org/2000/svg" width="1920" height="1080" viewBox="0 0 96 54">' + body + "</svg>").toString("base64");

const EVIL_NAME = '<img src=x onerror="window.__pwned=1">';

function item(id, name, icon, extra) {
  return Object.assign({ id, name, type: icon === "folder" ? "folder" : "file", path: "/home/ana/Desktop/" + name, icon: ICONS[icon], missing: false }, extra || {});
}

function english() {
  return {
    lang: "en",
    fences: [
      { id: "a1b2c3d4", title: "Work", color: "#4f8cff", opacity: 92, radius: 12, hidden: false, rolled: false, x: 80, y: 90, w: 340, h: 280, items: [
        item("11111111", "Project notes.docx", "doc"),
        item("22222222", "Budget 2026.xlsx", "sheet"),
        item("33333333", "Clients", "folder"),
        item("44444444", "Quarterly report with a rather long file name.pdf", "pdf"),
        item("55555555", "Old invoice.pdf", "pdf", { missing: true }),
        item("66666666", EVIL_NAME, "image"),
      ] },
      { id: "b2c3d4e5", title: "Photos", color: "#e0569b", opacity: 80, radius: 18, hidden: false, rolled: false, x: 470, y: 90, w: 300, h: 240, items: [
        item("77777777", "Holiday 2025", "folder"), item("88888888", "Sunset.png", "image"),
      ] },
      { id: "c3d4e5f6", title: "Archive", color: "none", opacity: 60, radius: 6, hidden: true, rolled: false, x: 1380, y: 600, w: 360, h: 300, items: [
        item("99999999", "2019", "folder"),
      ] },
      { id: "d4e5f6a7", title: "Tools", color: "#3ecf8e", opacity: 100, radius: 12, hidden: false, rolled: true, x: 820, y: 90, w: 320, h: 260, items: [
        item("aaaaaaaa", "Terminal", "app"), item("bbbbbbbb", "Editor", "app"),
      ] },
    ],
    images: { logo: ICONS.app, logo_ico: "", gear: "" },
    wallpaper: { data: wallpaperSvg('<defs><linearGradient id="w" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#1b3b6f"/><stop offset="0.55" stop-color="#3d2a6b"/><stop offset="1" stop-color="#0f4c4c"/></linearGradient></defs><rect width="96" height="54" fill="url(#w)"/><circle cx="78" cy="40" r="5" fill="#ffd9a0" opacity="0.55"/><path d="M0 46q24-8 48 0t48-2v10H0z" fill="#0b1a2a" opacity="0.6"/>'), w: 1920, h: 1080 },
    licenses: [
      { name: "nlohmann-json", version: "3.11.2", license_file: "LICENSE.MIT", body: "MIT License\n\nPermission is hereby granted, free of charge, ...", license_type: "MIT" },
      { name: "webkit2gtk", version: "2.48", license_file: "COPYING", body: "GNU LESSER GENERAL PUBLIC LICENSE\nVersion 2.1", license_type: "LGPL" },
      { name: "zlib", version: "1.3", license_file: "LICENSE", body: "zlib License <b>not bold</b>", license_type: "Other" },
    ],
  };
}

function chinese() {
  const fx = english();
  fx.lang = "zh-Hant";
  const [work, photos, archive, tools] = fx.fences;
  work.title = "工作";
  work.items[0].name = "專案筆記.docx";
  work.items[1].name = "2026 年預算.xlsx";
  work.items[2].name = "客戶資料";
  work.items[3].name = "季度報告（完整版）.pdf";
  work.items[4].name = "舊發票.pdf";
  photos.title = "相片";
  photos.items[0].name = "2025 假期";
  photos.items[1].name = "夕陽.png";
  archive.title = "封存";
  tools.title = "工具";
  return fx;
}

module.exports = { ICONS, EVIL_NAME, english, chinese };
