# The two commands a newcomer needs:
#   make run    installs what is missing, builds, and starts Quillet
#   make test   installs what is missing, builds, and runs every test (Linux and,
#               cross-built, Windows under Wine)
BUILD ?= build
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
ARGS ?=

.PHONY: run test test-tsan tidy deps build bench clean

run: deps build
	$(BUILD)/bin/quillet $(ARGS)

test: deps build build-win32
	scripts/run-tests.sh $(BUILD)
	$(MAKE) run-win32-tests

# The core's unit tests again under ThreadSanitizer: bridge calls run on many
# threads at once, and a data race there can corrupt a user's records.
test-tsan: deps
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLET_SANITIZE=thread -DQUILLET_BUILD_BENCH=OFF
	cmake --build build-tsan --target quillet_core_tests
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" build-tsan/bin/quillet_core_tests

# clang-tidy on the C++ files under src/ (.clang-tidy, scripts/tidy.sh); any
# warning fails. It needs only the build's compile_commands.json, so a missing
# one is configured, not built. TIDY_ARGS=--changed checks only the files
# changed since origin/main; TIDY_ARGS="src/core/settings_store.cpp ..." only those.
TIDY_ARGS ?=
tidy: deps
	@test -f $(BUILD)/compile_commands.json || cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	BUILD=$(BUILD) scripts/tidy.sh $(TIDY_ARGS)

bench: deps build
	$(BUILD)/bin/store_bench
	$(BUILD)/bin/icon_bench
	scripts/with-desktop.sh $(BUILD)/bin/desktop_services_bench
	$(BUILD)/bin/fence_get_bench
	$(BUILD)/bin/control_bench

deps:
	scripts/install-deps.sh

build:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD)

clean:
	rm -rf $(BUILD)

# The Windows program, cross-built with mingw-w64 and tested under Wine.
BUILD_WIN32 ?= build-win32

.PHONY: build-win32 test-win32 run-win32-tests
# The whole Windows program (quillet.exe, its libraries and resources) and
# the test programs that run under Wine.
WIN32_TARGETS ?= all
build-win32:
	cmake -S . -B $(BUILD_WIN32) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake $(CMAKE_FLAGS)
	cmake --build $(BUILD_WIN32) --target $(WIN32_TARGETS)

test-win32: deps build-win32
	$(MAKE) run-win32-tests

# One Wine session for the whole run; tests run one at a time, since several
# share the desktop, the pointer and the clipboard.
run-win32-tests:
	scripts/with-wine.sh $(BUILD_WIN32) ctest --test-dir $(BUILD_WIN32) --output-on-failure --timeout 300
