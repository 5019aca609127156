/* The crypto helpers beside mbed TLS, in one include. */
#ifndef QD_CRIPTO_H
#define QD_CRIPTO_H

#include "qd_aes.h"
#include "qd_criptorandom.h"
#include "qd_des.h"
#include "qd_mbedmutex.h"
#include "qd_md5.h"

#endif /* QD_CRIPTO_H */
