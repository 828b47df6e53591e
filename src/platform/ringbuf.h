// ringbuf: a byte ring between one producer and one consumer. No locking of
// its own: the serial port wraps every put and get in its lock.
//
//   ringb_alloc      - ring of size bytes, storage inline, zero-filled; null on failure
//   ringb_free       - releases a ring (the tool keeps its one ring; tests free theirs)
//   ringb_put        - appends size bytes; 0, or -1 (null handle, or more than the free space)
//   ringb_get        - removes size bytes in order; 0, or -1 (more than the ring holds)
//   ringb_dsize      - bytes held
//   ringb_freespace  - bytes that can still be put
#pragma once

typedef void *ringb_h;

ringb_h ringb_alloc(int size);
void ringb_free(ringb_h h);
int ringb_put(ringb_h h, const void *p, int size);
int ringb_get(ringb_h h, void *p, int size);
int ringb_dsize(ringb_h h);
int ringb_freespace(ringb_h h);
