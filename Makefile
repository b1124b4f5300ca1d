# Thin entry points; the work is in scripts/.
.PHONY: setup build demo test bench clean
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
clean:
	rm -rf build
