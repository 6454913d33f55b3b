# The Linux build: POSIX primitives, curl, GTK 3 + WebKitGTK windows, the X11
# fence layer, GIO and the AppIndicator tray. Included by src/CMakeLists.txt,
# so paths are relative to src/.
find_package(PkgConfig REQUIRED)
find_package(CURL REQUIRED)

target_sources(quillet_os PRIVATE
  platform/linux/control_channel_linux.cpp
  platform/linux/data_folder_lock_linux.cpp
  platform/linux/desktop_scanner_linux.cpp
  platform/linux/detached_thread_linux.cpp
  platform/linux/fs_linux.cpp
  platform/linux/startup_notice_linux.cpp
  platform/linux/system_paths_linux.cpp
  platform/linux/termination_linux.cpp)

target_sources(quillet_assistant_os PRIVATE
  platform/linux/process_runner_posix.cpp
  platform/linux/http_client_curl.cpp
  platform/linux/tool_search_linux.cpp)
target_link_libraries(quillet_assistant_os PRIVATE CURL::libcurl)

# Pictures: the RGBA image type, its pixel work and data URIs (portable), over
# gdk-pixbuf's decoders, libjpeg and libdeflate for encoding; and the caching
# icon extractor built on them.
pkg_check_modules(QUILLET_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0 cairo glib-2.0 libjpeg libdeflate)
pkg_check_modules(QUILLET_GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0 gio-2.0)
add_library(quillet_image STATIC
  icons/data_uri.cpp
  icons/ico_file.cpp
  icons/png_writer.cpp
  icons/resample.cpp
  icons/rgba_image.cpp
  platform/linux/image_codec_linux.cpp)
target_include_directories(quillet_image PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(quillet_image PRIVATE PkgConfig::QUILLET_PIXBUF quillet_warnings)
add_library(quillet_icons STATIC
  icons/cached_icon_extractor.cpp
  icons/placeholder.cpp
  icons/url_file.cpp)
target_link_libraries(quillet_icons PUBLIC quillet_image PRIVATE quillet_warnings)

# The native fence window layer, the icon extractor and the shell operations
# are libraries of their own, loaded by the main library.
pkg_check_modules(QUILLET_X11 REQUIRED IMPORTED_TARGET GLOBAL x11 xext xi)
pkg_check_modules(QUILLET_GTK REQUIRED IMPORTED_TARGET GLOBAL gtk+-3.0 webkit2gtk-4.1)
add_library(quillet_fence_native SHARED
  platform/linux/x11_support.cpp
  platform/linux/fence_native_x11.cpp
  platform/linux/fence_native_x11_watch.cpp)
target_link_libraries(quillet_fence_native PUBLIC PkgConfig::QUILLET_X11)
add_library(quillet_icon_extract SHARED
  platform/linux/icon_extract_lib_linux.cpp
  platform/linux/icon_source_linux.cpp)
target_link_libraries(quillet_icon_extract PRIVATE quillet_icons PkgConfig::QUILLET_GTK3)

pkg_check_modules(QUILLET_GTKUI REQUIRED IMPORTED_TARGET GLOBAL gtk+-3.0)
# The one thread allowed to touch GTK, shared by every library that does.
add_library(quillet_gtk_ui SHARED platform/linux/gtk_ui_thread.cpp)
target_link_libraries(quillet_gtk_ui PUBLIC quillet_core quillet_os PkgConfig::QUILLET_GTKUI PRIVATE quillet_warnings)
add_library(quillet_shell_ops SHARED platform/linux/shell_ops_gtk.cpp platform/clipboard_blocks.cpp)
target_link_libraries(quillet_shell_ops PUBLIC quillet_gtk_ui)

# Tray, autostart, wallpaper and default handlers of the main window.
pkg_check_modules(QUILLET_DESKTOP REQUIRED IMPORTED_TARGET GLOBAL
  gio-2.0 gdk-pixbuf-2.0 xcb ayatana-appindicator3-0.1)
add_library(quillet_desktop_linux STATIC platform/linux/system_integration_linux.cpp
                                         platform/linux/tray_appindicator.cpp)
target_link_libraries(quillet_desktop_linux PUBLIC quillet_core quillet_gtk_ui PkgConfig::QUILLET_DESKTOP
                                            PRIVATE quillet_image quillet_warnings)

# The web-view windows of the desktop program.
add_library(quillet_webview STATIC platform/linux/webview_gtk.cpp platform/linux/webview_gtk_dnd.cpp
                                   platform/linux/session_client_linux.cpp)
target_link_libraries(quillet_webview PUBLIC quillet_core quillet_gtk_ui PkgConfig::QUILLET_GTK PkgConfig::QUILLET_X11
                                      PRIVATE quillet_warnings)

# Opening items and their folders through the desktop.
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET GLOBAL gio-2.0)
add_library(quillet_shell_launcher STATIC platform/linux/shell_launcher_linux.cpp)
target_include_directories(quillet_shell_launcher PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(quillet_shell_launcher PRIVATE PkgConfig::GIO quillet_warnings)

set(QUILLET_DESKTOP_LIBS quillet_desktop_linux quillet_webview)
