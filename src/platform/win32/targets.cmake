# The Windows build (cross-built with mingw-w64): Win32 primitives, WinHTTP,
# WIC, WebView2 windows, the Win32 fence layer and the notification-area icon.
# Included by src/CMakeLists.txt, so paths are relative to src/. Layers the
# Windows tests drive directly are static libraries of their own.
target_sources(quillet_os PRIVATE
  platform/win32/control_channel_win32.cpp
  platform/win32/data_folder_lock_win32.cpp
  platform/win32/desktop_scanner_win32.cpp
  platform/win32/detached_thread_win32.cpp
  platform/win32/fs_win32.cpp
  platform/win32/startup_notice_win32.cpp
  platform/win32/system_paths_win32.cpp
  platform/win32/termination_win32.cpp)
# The desktop's known folders.
target_link_libraries(quillet_os PUBLIC shell32 ole32 uuid)

target_sources(quillet_assistant_os PRIVATE
  platform/win32/process_runner_win32.cpp
  platform/win32/http_client_winhttp.cpp
  platform/win32/tool_search_win32.cpp)
target_link_libraries(quillet_assistant_os PUBLIC winhttp advapi32 user32)

# Pictures: the codecs come from WIC, the digests from CNG and CryptoAPI.
add_library(quillet_image STATIC
  icons/data_uri.cpp
  icons/ico_file.cpp
  icons/resample.cpp
  icons/rgba_image.cpp
  platform/win32/image_codec_win32.cpp)
target_include_directories(quillet_image PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(quillet_image PUBLIC windowscodecs ole32 oleaut32 uuid bcrypt crypt32 PRIVATE quillet_warnings)
add_library(quillet_icons STATIC
  icons/cached_icon_extractor.cpp
  icons/placeholder.cpp
  icons/url_file.cpp)
target_link_libraries(quillet_icons PUBLIC quillet_image PRIVATE quillet_warnings)
# The shell's icons for paths.
add_library(quillet_icon_source_win32 STATIC platform/win32/icon_source_win32.cpp)
target_include_directories(quillet_icon_source_win32 PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(quillet_icon_source_win32 PUBLIC quillet_icons shell32 comctl32 gdi32 user32 ole32
                                                PRIVATE quillet_warnings)

# The native fence window layer, the icon extractor and the shell operations
# are libraries of their own, loaded by the main library.
add_library(quillet_fence_native_win32 STATIC
  platform/win32/fence_native_win32.cpp
  platform/win32/fence_native_win32_input.cpp
  platform/win32/fence_native_win32_watch.cpp)
target_include_directories(quillet_fence_native_win32 PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(quillet_fence_native_win32 PUBLIC quillet_core quillet_os user32 gdi32 shell32
                                                 PRIVATE quillet_warnings)
add_library(quillet_fence_native SHARED platform/win32/fence_native_lib_win32.cpp)
target_link_libraries(quillet_fence_native PRIVATE quillet_fence_native_win32)
add_library(quillet_icon_extract SHARED platform/win32/icon_extract_lib_win32.cpp)
target_link_libraries(quillet_icon_extract PRIVATE quillet_icon_source_win32)
add_library(quillet_shell_ops_win32 STATIC platform/win32/shell_ops_win32.cpp platform/clipboard_blocks.cpp)
target_include_directories(quillet_shell_ops_win32 PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(quillet_shell_ops_win32 PUBLIC quillet_core quillet_os shell32 user32 ole32
                                              PRIVATE quillet_warnings)
add_library(quillet_shell_ops SHARED platform/win32/shell_ops_lib_win32.cpp)
target_link_libraries(quillet_shell_ops PRIVATE quillet_shell_ops_win32)

# The web-view windows: WebView2 driven through its COM interfaces, the UI
# thread's dispatcher and the session-end watcher.
add_library(quillet_webview_win32 STATIC
  platform/win32/file_dialog_win32.cpp
  platform/win32/session_end_win32.cpp
  platform/win32/ui_dispatcher_win32.cpp
  platform/win32/webview2_bridge.cpp
  platform/win32/webview2_runtime.cpp
  platform/win32/webview_window_win32.cpp
  platform/win32/webview_win32.cpp)
target_include_directories(quillet_webview_win32 PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(quillet_webview_win32 PUBLIC quillet_core quillet_os nlohmann_json::nlohmann_json
                      user32 gdi32 ole32 shell32 advapi32 uuid PRIVATE quillet_warnings)

# Opening items and their folders through the shell.
add_library(quillet_shell_launcher STATIC platform/win32/shell_launcher_win32.cpp)
target_include_directories(quillet_shell_launcher PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(quillet_shell_launcher PUBLIC shell32 ole32 PRIVATE quillet_warnings)

# Tray, autostart, wallpaper and default handlers of the main window; the
# wallpaper is shrunk through the picture codecs.
add_library(quillet_desktop_win32 STATIC platform/win32/system_integration_win32.cpp
                                         platform/win32/tray_win32.cpp)
target_include_directories(quillet_desktop_win32 PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(quillet_desktop_win32 PUBLIC quillet_core quillet_os quillet_shell_launcher quillet_image
                                            advapi32 shell32 user32 gdi32 dwmapi PRIVATE quillet_warnings)
target_compile_definitions(quillet_desktop_win32 PUBLIC QUILLET_HAS_IMAGE_CODEC=1)

set(QUILLET_DESKTOP_LIBS quillet_desktop_win32 quillet_webview_win32)
