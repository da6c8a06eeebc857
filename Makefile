# Test entry points; the work is done by the scripts in tools/.
#   make test                  pytest on 3.13t, 3.14, 3.14-asan, 3.15 and aarch64 (under qemu,
#                              beside the other jobs),
#                              ctest on 3.14, 3.14-scalar (no vector forms) and aarch64, then
#                              smoke runs of the benchmark and the fuzz targets (fuzzed with
#                              clang; each input once on the scalar and the aarch64 builds)
#   make test PYTHON=python3.13   pytest on that interpreter only (nothing provisioned)
#   make test PYTEST_ARGS='-x -k loads'
#   make bench [PY=3.13t] [DATA=folder]   the benchmark (default: 3.14, generated documents);
#                              tables and chart in build/bench/, or in OUT=folder
#                              (OUT=bench/results refreshes the README's figures)
#   make fuzz | leaks          longer fuzzing runs; reference-leak hunt on a debug build
#   make tsan                  the free-threaded stress under ThreadSanitizer
#   make provision | build | clean
# Interpreters are cached in $TAMSEL_CACHE (default ~/.cache/tamsel).

VARIANTS ?= 3.13t 3.14 3.14-asan 3.15
CTEST_VARIANTS ?= 3.14 3.14-scalar aarch64
# The Python suite under qemu takes a quarter of an hour of one core; it runs
# beside the other jobs.
BACKGROUND_JOBS ?= background:pytest:aarch64
# Short runs of the other harnesses, so that they cannot rot unnoticed; each
# joins once its script exists.
SMOKE_JOBS ?= $(if $(wildcard tools/bench),bench:3.14) \
	$(if $(wildcard tools/fuzz),fuzz:clang fuzz:scalar fuzz:aarch64)
PY ?= 3.14
DATA ?=
OUT ?=
PYTEST_ARGS ?=
export PYTEST_ARGS

ifneq ($(strip $(PYTHON)),)
VARIANTS := $(PYTHON)
CTEST_VARIANTS :=
BACKGROUND_JOBS :=
SMOKE_JOBS :=
endif

.PHONY: test bench fuzz leaks tsan provision build clean

test:
	tools/run-tests $(BACKGROUND_JOBS) $(addprefix pytest:,$(VARIANTS)) $(addprefix ctest:,$(CTEST_VARIANTS)) $(SMOKE_JOBS)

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
