# PGXS build of the seqmora extension. Every unit of the folders of src/
# (one per concern: the product engine in src/engine, the searches in
# src/search, ...) goes into one library; the engine's inspection layer
# (src/engine/inspect/) does not, since only tests and tools use it.
# CMakeLists.txt builds the engine alone for its tests.
MODULE_big = seqmora
OBJS = $(patsubst %.cpp,%.o,$(sort $(wildcard src/*/*.cpp)))
# seqmora_proxy, the PL/Proxy front of a sharded reference collection,
# is SQL only.
EXTENSION = seqmora seqmora_proxy
DATA = $(wildcard sql/seqmora--*.sql sql/seqmora_proxy--*.sql)
PGFILEDESC = "seqmora - nucleotide sequences, suffix trees and intervals"

REGRESS = $(patsubst test/sql/%.sql,%,$(sort $(wildcard test/sql/*.sql)))
REGRESS_OPTS = --inputdir=test --outputdir=test --encoding=UTF8

PG_CONFIG ?= /usr/lib/postgresql/15/bin/pg_config

# Server headers are read as system headers so that their own warnings
# (register, unused parameters) do not drown ours.
PG_CPPFLAGS = -isystem $(shell $(PG_CONFIG) --includedir-server)
# Units include each other by folder: "stree/stree.h".
PG_CPPFLAGS += -I$(CURDIR)/src
# Warnings are errors unless WERROR= is given on the command line.
WERROR ?= -Werror
PG_CXXFLAGS = -std=c++20 -Wall -Wextra -fno-exceptions -fno-rtti $(WERROR)
SHLIB_LINK += -lstdc++
# The readers inflate gzip input with the zlib the server links too.
SHLIB_LINK += -lz
# Stored trees compressed with lz4 are inflated with the liblz4 the server
# links (whose header the server's packages do not install).
SHLIB_LINK += -l:liblz4.so.1
# Header dependencies, so that a changed header rebuilds every unit that
# includes it (stale objects would read records of an older layout).
PG_CXXFLAGS += -MMD -MP
EXTRA_CLEAN = $(OBJS:.o=.d)

# The JIT bitcode build would compile the C++ sources with clang and
# without our flags; the module gains nothing from inlining into JIT code.
override with_llvm = no

PGXS := $(shell $(PG_CONFIG) --pgxs)
include $(PGXS)
-include $(OBJS:.o=.d)
# Changed flags rebuild every object too.
$(OBJS): Makefile
# The engine is built at the optimisation level of its stand-alone build
# (CMake's Release, which the benchmarks use), not the server's -O2.
src/engine/%.o: CXXFLAGS += -O3
