# The two commands a newcomer needs:
#   make run    installs what is missing, builds, and starts Quillet
#   make test   installs what is missing, builds, and runs every test
BUILD ?= build
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
ARGS ?=

.PHONY: run test deps build bench clean

run: deps build
	$(BUILD)/bin/quillet $(ARGS)

test: deps build
	scripts/run-tests.sh $(BUILD)

bench: deps build
	$(BUILD)/bin/store_bench
	$(BUILD)/bin/icon_bench
	scripts/with-desktop.sh $(BUILD)/bin/desktop_services_bench

deps:
	scripts/install-deps.sh

build:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD)

clean:
	rm -rf $(BUILD)
