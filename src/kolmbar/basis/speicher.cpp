#include "kolmbar/basis/speicher.h"

#include <cstdlib>  // says whether this is glibc

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace kolmbar {

void speicher_einrichten() {
#ifdef __GLIBC__
    // glibc gives free memory at the top of the heap back to the system after each large
    // operation, and the next one faults it in again page by page: a reconciliation of 20,000
    // records took two and a half times as long as one of 10,000. The program keeps up to this
    // much instead. Blocks of 128 KiB and more are still mapped apart and returned when freed.
    mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
#endif
}

}  // namespace kolmbar
