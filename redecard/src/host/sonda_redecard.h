// sonda_redecard: the host's probe 0600 (answered 0610 with what the log knows of the probed
// transaction) and the answer 9610 to a service-order request.
#pragma once

#include <stdint.h>

namespace redecard {

// Bit 125 of an 0600: the probed NSU (leading zeros dropped, at most six digits, right-aligned
// in "000000") read through the merchant of bit 42 on the day of bit 13 into the probe record;
// "80" when the log does not know it, "77" when it belongs to another merchant.
void LeRegBit13(void *area, const char *dados, uint16_t tamanho);

}  // namespace redecard
