# Front door: `make demo` and `make test` each set everything up first.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

# ccache: share compiled JUCE objects between build folders of one checkout.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true
export CCACHE_SLOPPINESS := time_macros,include_file_mtime,include_file_ctime

.PHONY: deps configure build demo test install install-files bench clean bank docs-images windows package package-test

deps:
	bash scripts/setup-deps

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

demo: build
	bash scripts/render-demo $(BUILD_DIR)

# Warnings in our own code fail the tests' build.
test: override CMAKE_FLAGS += -DSOLVANE_WERROR=ON
test: build
	bash scripts/run-tests $(BUILD_DIR)

install: build
	bash scripts/install-plugins $(BUILD_DIR)

# The copying alone, for a tree that is already built (the install test runs it).
install-files:
	bash scripts/install-plugins $(BUILD_DIR)

# Rebuilds presets/factory from the sound sheets in presets/sounds.
bank: configure
	cmake --build $(BUILD_DIR) --target bank -j $(JOBS)

# The Windows VST2 DLL, cross-built in the tree `make test` also uses.
WINDOWS_DIR := $(BUILD_DIR)/windows
windows: deps
	cmake -S . -B $(WINDOWS_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake
	cmake --build $(WINDOWS_DIR) --target solvane_windows_release -j $(JOBS)
	@echo "SolvaneKV.dll (64-bit Windows VST2, stripped): $(abspath $(WINDOWS_DIR))/release/SolvaneKV.dll"

# Packaging: the Debian packages of the plug-in and the server and the Windows
# zip, made by CPack from the two trees above, into out/packages with their
# SHA256SUMS. package-test checks them as a user would (scripts/package-test;
# make test runs the same checks on packages it makes in its own tree).
package: build windows
	bash scripts/make-packages $(BUILD_DIR) $(WINDOWS_DIR)

package-test: package
	python3 scripts/package-test $(BUILD_DIR)

bench: build
	bash scripts/setup-deps --bench-peers
	bash scripts/run-bench $(BUILD_DIR)

# The README's pictures, taken by the window and browser tests, into docs/images.
docs-images: build
	bash scripts/docs-images $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) out
