# Two commands do everything, on a fresh machine too:
#   make test   install what is missing, build, run the C++ and Python tests
#   make run    the main job on the bundled example inventory
# Set-up is incremental: stamps under .venv and build/ keep warm runs fast.

SHELL := /bin/bash
VENV := .venv
PY := $(VENV)/bin/python
BUILD := build
APT_PACKAGES := libyaml-dev libpcre2-dev libgtest-dev libbenchmark-dev pkg-config g++ python3-venv
PY_PACKAGES := nanobind scikit-build-core pytest cmake ninja pyyaml
export PATH := $(CURDIR)/$(VENV)/bin:$(PATH)

.PHONY: all setup build test test-cpp test-python run bench clean

all: build

$(BUILD)/.apt-stamp:
	@mkdir -p $(BUILD)
	@if ! dpkg -s $(APT_PACKAGES) >/dev/null 2>&1; then \
	  echo "installing system packages: $(APT_PACKAGES)"; \
	  SUDO=$$( [ "$$(id -u)" = 0 ] || echo sudo ); \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $(APT_PACKAGES); \
	fi
	@touch $@

$(VENV)/.stamp: Makefile
	@test -x $(PY) || python3 -m venv $(VENV)
	@$(PY) -m pip install -q --disable-pip-version-check $(PY_PACKAGES)
	@touch $@

setup: $(BUILD)/.apt-stamp $(VENV)/.stamp

$(BUILD)/build.ninja: CMakeLists.txt $(BUILD)/.apt-stamp $(VENV)/.stamp
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython_EXECUTABLE=$(CURDIR)/$(PY)

build: setup $(BUILD)/build.ninja
	cmake --build $(BUILD)

test-cpp: build
	ctest --test-dir $(BUILD) --output-on-failure -j2

test-python: build
	PYTHONPATH=$(CURDIR)/$(BUILD)/src/python $(PY) -m pytest -q tests/python

test: test-cpp test-python

run: build
	@echo "make run: the command-line tool and the example inventory are not built yet."

bench: build
	@echo "benchmarks: see bench/README.md"

clean:
	rm -rf $(BUILD)
