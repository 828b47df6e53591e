// ringbuf: byte ring with inline storage and a fill count.
#include "ringbuf_internal.h"

#include <cstdlib>
#include <cstring>

#include "output.h"

ringb_h ringb_alloc(int size)
{
    if (size <= 0) return nullptr;
    // One zero-filled block: the record, then the storage right behind it.
    ringb_imp_t *r = static_cast<ringb_imp_t *>(calloc(1, sizeof(ringb_imp_t) + (size_t)size));
    if (!r) return nullptr;
    r->flags = 1;
    r->length = (unsigned int)size;
    r->buff = r->data;
    return r;
}

void ringb_free(ringb_h h)
{
    free(h);
}

int ringb_put(ringb_h h, const void *p, int size)
{
    if (!h) {
        out_diag("%s.%d not initialize\n", "ringb_put", __LINE__);
        return -1;
    }
    ringb_imp_t *r = static_cast<ringb_imp_t *>(h);
    // The reader bounds its puts by the free space; a put beyond it would
    // overwrite unread bytes, so it is refused whole rather than half done.
    if (size < 0 || (unsigned int)size > r->length - r->count) return -1;
    if (size == 0) return 0;
    const unsigned char *src = static_cast<const unsigned char *>(p);
    unsigned int n = (unsigned int)size;
    // wp may stand at length after a transfer that ended at the very end.
    unsigned int first = r->length - r->wp;
    if (first > n) first = n;
    memcpy(r->buff + r->wp, src, first);
    r->wp += first;
    if (n > first) {
        memcpy(r->buff, src + first, n - first);
        r->wp = n - first;
    }
    r->count += n;
    return 0;
}

int ringb_get(ringb_h h, void *p, int size)
{
    if (!h) return -1;
    ringb_imp_t *r = static_cast<ringb_imp_t *>(h);
    if (size < 0 || (unsigned int)size > r->count) return -1;
    if (size == 0) return 0;
    unsigned char *dst = static_cast<unsigned char *>(p);
    unsigned int n = (unsigned int)size;
    unsigned int first = r->length - r->rp;
    if (first > n) first = n;
    memcpy(dst, r->buff + r->rp, first);
    r->rp += first;
    if (n > first) {
        memcpy(dst + first, r->buff, n - first);
        r->rp = n - first;
    }
    r->count -= n;
    return 0;
}

int ringb_dsize(ringb_h h)
{
    if (!h) return 0;
    return (int)static_cast<ringb_imp_t *>(h)->count;
}

int ringb_freespace(ringb_h h)
{
    if (!h) return 0;
    ringb_imp_t *r = static_cast<ringb_imp_t *>(h);
    return (int)(r->length - r->count);
}
