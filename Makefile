# Convenience wrapper around the CMake presets.
#   make demo      build VEK and compress and restore a sample file
#   make test      install what the tests need if it can (.ci/deps.sh), then
#                  build (warnings as errors) and run the test suite
#   make asan      the test suite under AddressSanitizer + UBSan
#   make tsan      the multi-threaded tests (label threads) under ThreadSanitizer
#   make debug     the test suite in a debug build (precondition asserts on)
#   make clang     build everything with clang, warnings as errors
#   make slow      the long tests (inputs beyond the 64 MiB window)
#   make fuzz      run each fuzz target for FUZZ_SECONDS (default 60)
#   make bench     benchmark against other compressors (see bench/run.sh)
#   make sizes     check the corpus's compressed sizes against bench/sizes.tsv
#   make install   install the release build under PREFIX (default /usr/local)
FUZZ_SECONDS ?= 60
SAMPLE ?= README.md
PREFIX ?= /usr/local

.PHONY: all program demo test install asan tsan debug clang slow fuzz bench sizes clean
CORPUS ?= corpus
all:
	cmake --workflow --preset release

# demo and install build the program and the libraries, not the tests.
program:
	cmake --preset release
	cmake --build --preset program

demo: program
	@./build/release/vek -qc $(SAMPLE) > build/sample.vek
	@./build/release/vek -qdc build/sample.vek > build/sample.out
	@echo "$(SAMPLE): $$(wc -c < $(SAMPLE)) bytes -> build/sample.vek: $$(wc -c < build/sample.vek) bytes"
	@cmp $(SAMPLE) build/sample.out && echo "restored build/sample.out is identical to $(SAMPLE)"

test:
	./.ci/deps.sh ensure test
	cmake --workflow --preset test

install: program
	cmake --install build/release --prefix "$(PREFIX)"

asan:
	cmake --workflow --preset asan

tsan:
	cmake --workflow --preset tsan

debug:
	cmake --workflow --preset debug

clang:
	cmake --workflow --preset clang

slow:
	cmake --workflow --preset slow

fuzz:
	./fuzz/run.sh $(FUZZ_SECONDS)

bench:
	./bench/run.sh $(CORPUS)

sizes:
	./bench/sizes.sh $(CORPUS)

clean:
	rm -rf build
