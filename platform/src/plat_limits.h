/* Process resource limits the programs raise at start.
 *
 * Programs that hold many descriptors at once (the manager's PDV connections, a module's open
 * daily files) raise the soft limit on open files to the hard one, so the installation's limit,
 * not the shell's default, is what they run into. */
#ifndef PLAT_LIMITS_H
#define PLAT_LIMITS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Raises the soft limit on open files to the hard limit: 0, or the errno of the failed
 * getrlimit or setrlimit (the limit is then as it was). */
int PLAT_ElevaLimiteDescritores(void);

#ifdef __cplusplus
}
#endif

#endif
