# The two commands of the README: `make demo` runs the whole chain on the
# bundled sample BBS, `make test` builds and runs the tests.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# The chain's output, not one "Entering directory" line per sub-make.
MAKEFLAGS += --no-print-directory

.PHONY: all deps test-deps build test demo clean

all: build

deps:
	@tools/install-deps.sh

# What some tests use besides the build: the man-page checkers, shellcheck,
# strace, logrotate and systemd-analyze for the service's examples, and
# ansilove for the picture of the top list.
# Without them those tests are skipped, not failed.
test-deps: deps
	@tools/install-deps.sh shellcheck groff-base man-db strace logrotate systemd ansilove || \
		echo "make: some tests will be skipped" >&2

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: test-deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBBS_TESTS=ON >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Only the four programs that the demo runs, not the tests.
demo: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target korvadin qox qsort mervion
	@examples/demo.sh $(BUILD)

clean:
	rm -rf $(BUILD)
