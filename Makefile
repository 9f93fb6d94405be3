# The README's commands. Each one does its own set-up (scripts/bootstrap.sh) first.
.PHONY: test demo bench bootstrap clean hub

test:
	@scripts/test.sh

demo:
	@scripts/demo.sh

bench:
	@scripts/bench.sh

bootstrap:
	@scripts/bootstrap.sh

# The clan service alone: build/linux/bin/veskar-hub.
hub:
	@scripts/bootstrap.sh && cmake --preset linux >/dev/null && cmake --build --preset linux --target veskar-hub

clean:
	rm -rf build/linux build/linux-asan build/linux-tsan build/windows build/wine
