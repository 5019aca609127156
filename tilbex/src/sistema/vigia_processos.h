/* vigia_processos: the end of other processes, told as it happens. A watch is a descriptor that
 * becomes readable once its process has ended (the queue layer gives one for the reader of a
 * queue, DescritorFimLeitorFila), under a key and with a mark of the caller's. One thread sleeps
 * on every watch at once and, when a process ends, runs its watch's callback on that thread
 * with the key and the mark, once; the watch is then over. A key has at most one watch. */
#ifndef TILBEX_VIGIA_PROCESSOS_H
#define TILBEX_VIGIA_PROCESSOS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*TLX_FIM_PROCESSO_FN)(int32_t chave, uint64_t marca);

/* Watches the process of `descritor` under `chave`, in place of any watch the key had: when it
 * ends, fim(chave, marca) runs. The watch owns the descriptor from this call on, also when it
 * fails (it is then closed). 0, or the error number (nothing watched). */
int VigiaFimProcesso(int descritor, int32_t chave, uint64_t marca, TLX_FIM_PROCESSO_FN fim);

/* Ends the key's watch, if it has one: its callback does not run after this returns, unless it
 * had already begun. */
void EncerraVigiaProcesso(int32_t chave);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_VIGIA_PROCESSOS_H */
