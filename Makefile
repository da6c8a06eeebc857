# Test entry points; the work is done by the scripts in tools/.
#   make test                  pytest on 3.13t, 3.14 and 3.14-asan, then ctest on 3.14
#   make test PYTHON=python3.13   pytest on that interpreter only (nothing provisioned)
#   make test PYTEST_ARGS='-x -k loads'
#   make provision | build | clean
# Interpreters are cached in $TAMSEL_CACHE (default ~/.cache/tamsel).

VARIANTS ?= 3.13t 3.14 3.14-asan
CTEST_VARIANTS ?= 3.14
PYTEST_ARGS ?=
export PYTEST_ARGS

ifneq ($(strip $(PYTHON)),)
VARIANTS := $(PYTHON)
CTEST_VARIANTS :=
endif

.PHONY: test provision build clean

test:
	tools/run-tests $(addprefix pytest:,$(VARIANTS)) $(addprefix ctest:,$(CTEST_VARIANTS))

provision:
	tools/provision

build:
	set -e; for v in $(VARIANTS); do tools/build $$v; done

clean:
	rm -rf build
