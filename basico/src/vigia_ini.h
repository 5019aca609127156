// vigia_ini: settings files a module reads on every request (a company's terminais.ini, the brand
// switch's file, a company's own settings) kept parsed in the ini cache without the cache's
// freshness check, which stats the file (and, for a file that does not exist, lists its
// directories) on every read. The module's main loop, once a second, compares each such file's
// stamp with the one last seen and drops from the cache the files that changed, so that the next
// read loads them again: a change is seen within about a second, and a request reads from memory.
#pragma once

#include "qd_status.h"

// Takes the file (the path as its readers give it) into the watch: the cache's stamp check off
// for that path, its stamp as it is now, and its cached copy dropped, so that what is read from
// now on is at least as new as that stamp. A path already watched: nothing. 0, or the cache's
// status (the file is then left to the cache's own check on every read).
QD_STATUS VigiaArquivoIni(const char *caminho);
// The main loop's look: each watched file whose stamp is not the one last seen is dropped from
// the cache and its new stamp kept; a file another thread is loading right now is looked at again
// at the next call.
void ConfereArquivosIni();
