// ringbuf_internal: the ring record, for the ring itself and for tests that
// look at where the indices stand.
#pragma once

#include "ringbuf.h"

// wp == rp is both "empty" and "full": the fill count tells them apart, so
// every byte of the storage can be used and ringb_freespace is exact.
typedef struct ringb_imp_t {
    unsigned int flags;  // 1: storage inline, behind the record
    unsigned int wp;     // next byte is put here; may stand at length
    unsigned int rp;     // next byte is taken from here; may stand at length
    unsigned int length; // capacity in bytes
    unsigned char *buff; // start of the storage
    unsigned int count;  // bytes held, 0..length
    unsigned char data[1];
} ringb_imp_t;
