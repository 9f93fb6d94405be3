# The README's commands. Each one does its own set-up (scripts/bootstrap.sh) first.
.PHONY: test demo bench bootstrap clean

test:
	@scripts/test.sh

demo:
	@scripts/demo.sh

bench:
	@scripts/bench.sh

bootstrap:
	@scripts/bootstrap.sh

clean:
	rm -rf build/linux build/linux-asan build/linux-tsan build/windows build/wine
