// The suffix tree engine: records, reference encodings and operations.
#pragma once
#ifdef POSTGRES_H
#error "the engine must not see server headers"
#endif
