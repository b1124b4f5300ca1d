# Thin entry points; the work is in scripts/.
.PHONY: setup build demo test bench fuzz clean
FUZZ_SECONDS ?= 60
setup:
	bash scripts/install-deps.sh
build: setup
	cmake --preset release
	cmake --build --preset release -j$$(nproc)
demo: build
	bash scripts/demo.sh
test: setup
	bash scripts/test.sh
bench: build
	bash scripts/bench.sh
fuzz: setup
	bash scripts/fuzz.sh $(FUZZ_SECONDS)
clean:
	rm -rf build
