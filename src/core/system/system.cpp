// The system glue's page operations by name.
#include "core/bridge.h"
#include "core/system/licenses.h"
#include "core/system/system_glue.h"

namespace quillet {

// Delegates with the module folder from the setup; the folder is scanned again on every request.
Json SystemGlue::get_third_party_licenses() const { return third_party_licenses(setup_.module_dir); }

// Binds each page operation name to a handler that takes the system glue from the owners; open_url
// and set_autostart pass on the first argument with arg(a, 0), the rest ignore their arguments.
void register_system_ops(BridgeTable& t) {
  t.add("get_images", [](const BridgeOwners& o, const Json&) { return need(o.system).get_images(); });
  t.add("get_wallpaper", [](const BridgeOwners& o, const Json&) { return need(o.system).get_wallpaper(); });
  t.add("open_url", [](const BridgeOwners& o, const Json& a) { return need(o.system).open_url(arg(a, 0)); });
  t.add("open_data_folder", [](const BridgeOwners& o, const Json&) { return need(o.system).open_data_folder(); });
  t.add("get_autostart", [](const BridgeOwners& o, const Json&) { return need(o.system).get_autostart(); });
  t.add("set_autostart", [](const BridgeOwners& o, const Json& a) { return need(o.system).set_autostart(arg(a, 0)); });
  t.add("get_third_party_licenses",
        [](const BridgeOwners& o, const Json&) { return need(o.system).get_third_party_licenses(); });
}

}  // namespace quillet
