-- seqmora 1.0 to 1.1: ALTER EXTENSION seqmora UPDATE TO '1.1'.
\echo Use "ALTER EXTENSION seqmora UPDATE TO '1.1'" to load this file. \quit
