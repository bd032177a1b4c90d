// Settings of the seqmora module, defined when the server loads it.
#pragma once

// seqmora.progress: builds and searches of long sequences report their
// progress as NOTICE messages.
extern bool progressnotices;
