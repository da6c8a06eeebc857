# The cross build for AArch64 (tools/aarch64): the module, the C++ unit tests
# and the fuzz targets, each target with tests/fuzz/replay.cpp as its driver.
# Usage, from the checkout's root:
#   make -f tools/aarch64.mk ROOT=<arm64 root> EXT_SUFFIX=<the interpreter's> OUT=dir module|cpp|fuzz
# ROOT is the folder of tools/provision aarch64. Its include folder comes
# after the cross compiler's own (-idirafter): it supplies the interpreter's
# headers, GoogleTest and Debian's multiarch pyconfig.h, never the C library's.
# TAMSEL_FORCE_SCALAR=1 builds without the vector forms.
CXX := aarch64-linux-gnu-g++
ROOT ?= $(error ROOT is not set)
OUT ?= build/aarch64
EXT_SUFFIX ?= .cpython-313-aarch64-linux-gnu.so
PYTHON_VERSION ?= 3.13
LIBDIR := $(ROOT)/usr/lib/aarch64-linux-gnu

COMMON := -std=c++20 -Wall -Wextra -Werror -Isrc -I$(ROOT)/usr/include/python$(PYTHON_VERSION) \
	-idirafter $(ROOT)/usr/include $(if $(TAMSEL_FORCE_SCALAR),-DTAMSEL_FORCE_SCALAR)
# As the CMake release build compiles the module.
MODULE_FLAGS := $(COMMON) -O3 -DNDEBUG -fPIC -fvisibility=hidden
# The tests at -O2, which keeps the vector code as the module has it, under
# the sanitizers.
SANITIZE := -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
TEST_FLAGS := $(COMMON) -O2 -g $(SANITIZE) -Itests/fuzz

SOURCES := $(wildcard src/*/*.cpp)
CPP_TESTS := $(wildcard tests/cpp/*.cpp)
FUZZ_TARGETS := $(patsubst tests/fuzz/fuzz_%.cpp,%,$(wildcard tests/fuzz/fuzz_*.cpp))

module: $(OUT)/tamsel$(EXT_SUFFIX)
cpp: $(OUT)/tamsel_cpp_tests
fuzz: $(addprefix $(OUT)/fuzz_,$(FUZZ_TARGETS))
.PHONY: module cpp fuzz

$(OUT)/tamsel$(EXT_SUFFIX): $(patsubst %.cpp,$(OUT)/module/%.o,$(SOURCES))
	$(CXX) -shared $(MODULE_FLAGS) $^ -o $@

$(OUT)/module/%.o: %.cpp
	@mkdir -p $(@D)
	$(CXX) $(MODULE_FLAGS) -MMD -MP -c $< -o $@

$(OUT)/test/%.o: %.cpp
	@mkdir -p $(@D)
	$(CXX) $(TEST_FLAGS) -MMD -MP -c $< -o $@

# The tests see the interpreter's headers but never call it, as in the CMake build.
$(OUT)/tamsel_cpp_tests: $(patsubst %.cpp,$(OUT)/test/%.o,$(CPP_TESTS))
	$(CXX) $(TEST_FLAGS) $^ $(LIBDIR)/libgtest_main.a $(LIBDIR)/libgtest.a -pthread -o $@

$(OUT)/fuzz_%: $(OUT)/test/tests/fuzz/fuzz_%.o $(OUT)/test/tests/fuzz/stubs.o $(OUT)/test/tests/fuzz/replay.o
	$(CXX) $(TEST_FLAGS) $^ -o $@

.PRECIOUS: $(OUT)/test/%.o $(OUT)/module/%.o
-include $(shell find $(OUT) -name '*.d' 2>/dev/null)
