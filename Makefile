# The two commands of the README are the contract:
#   make test   set up what is missing, build both presets, run every test
#   make run    set up what is missing, build, start Korvane under Wine
# Also: make build, make package, make bench, make report-page, make clean.

.PHONY: all setup build build-native build-win32 package test test-native test-win32 run bench report-page clean

all: build

setup:
	@tools/setup-debian

build: build-native build-win32

build-native: setup
	cmake --preset native >/dev/null
	cmake --build --preset native

build-win32: setup
	cmake --preset win32 >/dev/null
	cmake --build --preset win32

# The Windows Installer package build/win32/Korvane-<version>.msi, with only
# the deliverables it carries.
package: setup
	cmake --preset win32 >/dev/null
	cmake --build --preset win32 --target korvane_msi

test: build
	tools/run-tests

test-native: build-native
	tools/run-tests native

test-win32: build-win32
	tools/run-tests win32

# Only the program folder is built (not the test programs), and tools/run-korvane
# ends everything it started: the program, the wineserver and the virtual display.
run: setup
	@echo "make run: configuring the Windows build (build/win32)"
	@cmake --preset win32 >/dev/null
	@echo "make run: building the program folder build/win32/dist (Korvane, OxRUVO, Meltic, RunKorvane, templates)"
	@cmake --build --preset win32 --target program
	@tools/run-korvane

bench: build-win32
	tools/run-benchmarks

report-page: build-win32
	tools/render-report-page

clean:
	rm -rf build
