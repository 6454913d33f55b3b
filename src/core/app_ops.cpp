// Running a bridge call on its owner, and the application's own page
// operations: messages in the interface language, choosing it, the main
// window's start values and showing it, and what the start set right.
#include "core/bridge.h"
#include "core/items/item_names.h"
#include "core/log.h"
#include "core/model/ids.h"
#include "core/quillet_app.h"
#include "core/save_outcome.h"

namespace quillet {

// Nothing runs for an unknown name or for arguments that are neither an array nor null; both
// answer with reply.ok false. Null arguments become an empty array.
BridgeReply QuilletApp::call(const std::string& name, const Json& args) {
  BridgeReply reply;
  const BridgeOp* op = bridge_table().find(name);
  if (!op) {
    reply.ok = false;
    reply.error = "Unknown operation: " + name;
    return reply;
  }
  if (!args.is_array() && !args.is_null()) {
    reply.ok = false;
    reply.error = "Arguments of " + name + " must be a JSON array";
    return reply;
  }
  try {
    // The scope is live while the operation runs; its failure() is read only after the operation
    // returns.
    SaveOutcomeScope saves;
    reply.result = (*op)(owners_, args.is_array() ? args : Json::array());
    // A change that did not reach the disk is not done: the caller hears so,
    // with everything else the operation answered.
    if (auto failure = saves.failure(); failure && reply.result.is_object() &&
                                        reply.result.value("ok", Json()) == Json(true)) {
      reply.result["ok"] = false;
      reply.result["error"] = tr("err.save_failed", {{"file", failure->file}, {"err", failure->error}});
    }
  } catch (const std::exception& e) {
    reply.ok = false;
    reply.error = e.what();
  } catch (...) {
    reply.ok = false;
    // Exceptions not derived from std::exception carry no message, so the reply names the
    // operation instead, e.g. "set_language failed".
    reply.error = name + " failed";
  }
  return reply;
}

std::string QuilletApp::tr(const std::string& key, const MessageValues& values) const {
  return translate(settings_.language(), key, values);
}

RecordDefaults QuilletApp::record_defaults() const {
  return {[] { return quillet::new_id(); }, [](const std::string& path) { return item_type_of(path); },
          tr("fence.default_title")};
}

Json QuilletApp::set_language(const Json& lang) {
  // A non-string argument is passed as an empty string, and settings_ decides which language is
  // chosen; the reply reports that chosen value.
  const auto [chosen, changed] = settings_.set_language(lang.is_string() ? lang.get<std::string>() : "");
  // Only a real change saves the settings, rebuilds the tray menu and refreshes every fence;
  // choosing the current language again just answers.
  if (changed) {
    settings_.save();
    if (system_glue_) system_glue_->rebuild_tray_menu();
    fence_windows_->refresh_all();
  }
  return Json{{"ok", true}, {"language", chosen}};
}

Json QuilletApp::get_recovery_notes() {
  Json notes = Json::array();
  // Notes keep their keys and values, so they are translated at each call into whatever language
  // is current then.
  for (const auto& note : recovery_notes_.all()) notes.push_back(tr(note.key, note.values));
  return Json{{"ok", true}, {"notes", notes}};
}

Json QuilletApp::get_initial_state() { return Json{{"language", settings_.language()}, {"data_path", APP_DIR}}; }

void QuilletApp::tell_overview_page() {
  // The page id is read once into a local, so the check and the call use the same value.
  const WindowId page = overview_page_;
  if (!webview_ || !page) return;
  try {
    webview_->evaluate_js(page, "window.overviewChanged && window.overviewChanged()");
  } catch (...) {
    log_caught("[GUI] cannot tell the main page of a change");
  }
}

void QuilletApp::raise_main_window() {
  if (webview_ && main_window) webview_->show(main_window);
}

Json QuilletApp::show_main_window() {
  // Runs without a web view or main window, such as command-line runs, get an ok false answer
  // instead of an attempt to show anything.
  if (!webview_ || !main_window) return Json{{"ok", false}, {"error", "No main window is open"}};
  raise_main_window();
  return Json{{"ok", true}};
}

void register_app_ops(BridgeTable& t) {
  t.add("set_language", [](const BridgeOwners& o, const Json& a) { return need(o.app).set_language(arg(a, 0)); });
  t.add("get_initial_state", [](const BridgeOwners& o, const Json&) { return need(o.app).get_initial_state(); });
  t.add("show_main_window", [](const BridgeOwners& o, const Json&) { return need(o.app).show_main_window(); });
  t.add("get_recovery_notes", [](const BridgeOwners& o, const Json&) { return need(o.app).get_recovery_notes(); });
}

}  // namespace quillet
