# Test entry points; the work is done by the scripts in tools/.
#   make test                  pytest on 3.13t, 3.14 and 3.14-asan, then ctest on 3.14
#   make test PYTHON=python3.13   pytest on that interpreter only (nothing provisioned)
#   make test PYTEST_ARGS='-x -k loads'
#   make bench [PY=3.13t] [DATA=folder]   the benchmark (default: 3.14, generated documents);
#                              tables and chart in build/bench/, or in OUT=folder
#                              (OUT=bench/results refreshes the README's figures)
#   make fuzz | leaks          longer fuzzing runs; reference-leak hunt on a debug build
#   make tsan                  the free-threaded stress under ThreadSanitizer
#   make provision | build | clean
# Interpreters are cached in $TAMSEL_CACHE (default ~/.cache/tamsel).

VARIANTS ?= 3.13t 3.14 3.14-asan
CTEST_VARIANTS ?= 3.14
# Short runs of the other harnesses, so that they cannot rot unnoticed; each
# joins once its script exists.
SMOKE_JOBS ?= $(if $(wildcard tools/bench),bench:3.14) $(if $(wildcard tools/fuzz),fuzz:clang)
PY ?= 3.14
DATA ?=
OUT ?=
PYTEST_ARGS ?=
export PYTEST_ARGS

ifneq ($(strip $(PYTHON)),)
VARIANTS := $(PYTHON)
CTEST_VARIANTS :=
SMOKE_JOBS :=
endif

.PHONY: test bench fuzz leaks tsan provision build clean

test:
	tools/run-tests $(addprefix pytest:,$(VARIANTS)) $(addprefix ctest:,$(CTEST_VARIANTS)) $(SMOKE_JOBS)

bench:
	tools/bench $(if $(strip $(OUT)),--out $(OUT)) $(PY) $(DATA)

fuzz:
	tools/fuzz

leaks:
	tools/leaks

tsan:
	tools/tsan

provision:
	tools/provision

build:
	set -e; for v in $(VARIANTS); do tools/build $$v; done

clean:
	rm -rf build
