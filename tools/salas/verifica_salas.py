#!/usr/bin/env python3
"""Checks that a library's units keep the order of its rooms, and fails when one does not.

    verifica_salas.py SRC [--salas ROOM...] [--comuns HEADER... --teto-comuns ROOM]
                      [--sistema-no-fundo] [--biblioteca LIB] [--ciclo-maximo N]
                      [--sem-ciclo UNIT...]

SRC is the library's src/ folder: its rooms are the folders named by --salas, from the bottom
up; the units on top of SRC itself rank above every room (a flat SRC has no rooms and names
none). What it lists:
- an include that climbs: a unit may include a header of its own room or of a room below. The
  shared headers (--comuns) may be included from any room, and include nothing above the room
  --teto-comuns. Includes are plain file names, so every header name must be unique in SRC; a
  header that is not in SRC (runtime, platform, system) is not the library's and is skipped;
- with --sistema-no-fundo, a call of a POSIX descriptor or socket function outside the bottom
  room (the system layer, which every other room goes through for them);
- with --biblioteca (the built static library), a call that climbs: a function defined in one
  object and used by an object of a lower room (read with nm, so only non-static functions);
- with --ciclo-maximo, a loop of more than N units (a unit is a file name without its extension:
  x.cpp with x.h), by includes or by calls: a strongly connected component of either graph;
- with --sem-ciclo, every loop (by includes, or by calls with --biblioteca) that one of the named
  units is part of, whatever its size: the units that the rest of the library stands on, such as
  the replies every handler sends through, call and include nothing that leads back to them.
"""

import argparse
import collections
import os
import re
import subprocess
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')

# Descriptor and socket calls of POSIX; a plain or "::"-qualified call, not a member nor another
# namespace's function. (Directory streams that the system layer opened are read where used.)
POSIX = ("open openat creat close read write pread pwrite lseek fstat fsync fdatasync ftruncate "
         "unlink unlinkat rename renameat mkdir rmdir dup dup2 pipe fcntl socket bind listen "
         "accept accept4 connect recv recvfrom send sendto shutdown setsockopt getsockopt select "
         "poll").split()
CHAMADA_POSIX = re.compile(r'(?:(?<![\w.>:])|(?<![\w:])::)(' + '|'.join(POSIX) + r')\s*\(')


def codigo_sem_comentarios(f):
    """(line number, code) of each line, without comments and the contents of literals."""
    em_comentario = False
    for numero, linha in enumerate(f, 1):
        texto = re.sub(r'"(?:\\.|[^"\\])*"', '""', linha)
        texto = re.sub(r"'(?:\\.|[^'\\])'", "''", texto)
        if em_comentario:
            if "*/" not in texto:
                continue
            texto = texto.split("*/", 1)[1]
            em_comentario = False
        texto = re.sub(r"/\*.*?\*/", "", texto)
        if "/*" in texto:
            texto = texto.split("/*", 1)[0]
            em_comentario = True
        yield numero, texto.split("//", 1)[0]


def unidade(nome):
    return os.path.splitext(os.path.basename(nome))[0]


def componentes(grafo):
    """The strongly connected components of more than one node (Tarjan, without recursion)."""
    indice, baixo, pilha, na_pilha, saida = {}, {}, [], set(), []
    contador = 0
    for raiz in sorted(grafo):
        if raiz in indice:
            continue
        trabalho = [(raiz, iter(sorted(grafo.get(raiz, ()))))]
        indice[raiz] = baixo[raiz] = contador
        contador += 1
        pilha.append(raiz)
        na_pilha.add(raiz)
        while trabalho:
            no, filhos = trabalho[-1]
            avancou = False
            for filho in filhos:
                if filho not in indice:
                    indice[filho] = baixo[filho] = contador
                    contador += 1
                    pilha.append(filho)
                    na_pilha.add(filho)
                    trabalho.append((filho, iter(sorted(grafo.get(filho, ())))))
                    avancou = True
                    break
                if filho in na_pilha:
                    baixo[no] = min(baixo[no], indice[filho])
            if avancou:
                continue
            trabalho.pop()
            if trabalho:
                baixo[trabalho[-1][0]] = min(baixo[trabalho[-1][0]], baixo[no])
            if baixo[no] == indice[no]:
                comp = []
                while True:
                    m = pilha.pop()
                    na_pilha.discard(m)
                    comp.append(m)
                    if m == no:
                        break
                if len(comp) > 1:
                    saida.append(sorted(comp))
    return saida


def simbolos(biblioteca, opcao):
    """{object's unit: set of symbols} that nm lists with the option for each member."""
    texto = subprocess.run(["nm", "-C", opcao, biblioteca], capture_output=True, text=True,
                           check=True).stdout
    por_objeto = collections.defaultdict(set)
    atual = None
    for linha in texto.splitlines():
        if linha.endswith(":") and not linha.startswith(" "):
            atual = unidade(linha[:-1].replace(".cpp.o", "").replace(".o", ""))
            continue
        if atual is None or not linha.strip():
            continue
        partes = linha.split(None, 2) if not linha.startswith(" ") else ["", *linha.split(None, 1)]
        if opcao == "--defined-only":
            if len(partes) == 3 and partes[1] in "TDBRVW":
                por_objeto[atual].add(partes[2])
        elif len(partes) >= 2:
            por_objeto[atual].add(partes[-1].strip())
    return por_objeto


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("src")
    parser.add_argument("--salas", nargs="*", default=[])
    parser.add_argument("--comuns", nargs="*", default=[])
    parser.add_argument("--teto-comuns")
    parser.add_argument("--sistema-no-fundo", action="store_true")
    parser.add_argument("--biblioteca")
    parser.add_argument("--ciclo-maximo", type=int)
    parser.add_argument("--sem-ciclo", nargs="+", default=[])
    args = parser.parse_args()
    if args.sistema_no_fundo and not args.salas:
        parser.error("--sistema-no-fundo needs the rooms, the bottom one first")

    rank = {sala: i for i, sala in enumerate(args.salas)}
    topo = len(args.salas)  # the units on top of src/
    erros = []

    # Each source and header of src/, with the room it sits in.
    arquivos = []  # (path relative to src, rank)
    for pasta, _, nomes in os.walk(args.src):
        relativa = os.path.relpath(pasta, args.src)
        fontes = sorted(n for n in nomes if n.endswith((".cpp", ".c", ".h")))
        if not fontes:
            continue
        if relativa == ".":
            nivel = topo
        elif relativa in rank:
            nivel = rank[relativa]
        else:
            erros.append(f"{relativa}/: not a room (rooms: {' '.join(args.salas)})")
            continue
        for nome in fontes:
            arquivos.append((os.path.normpath(os.path.join(relativa, nome)), nivel))

    sala_do_header = {}
    sala_da_unidade = {}
    for caminho, nivel in arquivos:
        nome = os.path.basename(caminho)
        sala_da_unidade[unidade(nome)] = nivel
        if not nome.endswith(".h"):
            continue
        if nome in sala_do_header:
            erros.append(f"{caminho}: a second {nome} (includes are plain names)")
        sala_do_header[nome] = nivel

    def nome_sala(nivel):
        return args.salas[nivel] if nivel < topo else "src/"

    inclusoes = collections.defaultdict(set)
    for caminho, nivel in sorted(arquivos):
        nome = os.path.basename(caminho)
        comum = nome in args.comuns
        limite = rank[args.teto_comuns] if comum else nivel
        with open(os.path.join(args.src, caminho), encoding="utf-8", errors="replace") as f:
            for numero, linha in enumerate(f, 1):
                m = INCLUDE.match(linha)
                if not m:
                    continue
                incluido = os.path.basename(m.group(1))
                if incluido not in sala_do_header:
                    continue
                if unidade(incluido) != unidade(nome):
                    inclusoes[unidade(nome)].add(unidade(incluido))
                if incluido in args.comuns:
                    continue
                alvo = sala_do_header[incluido]
                if alvo > limite:
                    teto = f"{args.teto_comuns}, the shared headers' ceiling" if comum else \
                        nome_sala(nivel)
                    erros.append(f"{caminho}:{numero}: {incluido} is in {nome_sala(alvo)}, "
                                 f"above {teto}")

    if args.sistema_no_fundo:
        for caminho, nivel in sorted(arquivos):
            if nivel == 0:
                continue
            with open(os.path.join(args.src, caminho), encoding="utf-8", errors="replace") as f:
                for numero, codigo in codigo_sem_comentarios(f):
                    for m in CHAMADA_POSIX.finditer(codigo):
                        erros.append(f"{caminho}:{numero}: {m.group(1)}() called outside "
                                     f"{args.salas[0]}/")

    chamadas = collections.defaultdict(set)
    if args.biblioteca:
        definidos = {}
        for objeto, nomes in simbolos(args.biblioteca, "--defined-only").items():
            for nome in nomes:
                definidos.setdefault(nome, objeto)
        for objeto, nomes in sorted(simbolos(args.biblioteca, "--undefined-only").items()):
            for nome in sorted(nomes):
                dono = definidos.get(nome)
                if dono is None or dono == objeto:
                    continue
                chamadas[objeto].add(dono)
                de, para = sala_da_unidade.get(objeto), sala_da_unidade.get(dono)
                if de is not None and para is not None and para > de:
                    erros.append(f"{objeto} ({nome_sala(de)}) calls {nome} of {dono} "
                                 f"({nome_sala(para)})")

    if args.ciclo_maximo is not None:
        for tipo, grafo in (("include", inclusoes), ("call", chamadas)):
            for comp in componentes(grafo):
                if len(comp) > args.ciclo_maximo:
                    erros.append(f"a {tipo} loop of {len(comp)} units: {' '.join(comp)}")

    for nome in args.sem_ciclo:
        if nome not in sala_da_unidade:
            erros.append(f"{nome}: no such unit in {args.src}")
    if args.sem_ciclo:
        for tipo, grafo in (("include", inclusoes), ("call", chamadas)):
            for comp in componentes(grafo):
                for nome in sorted(set(args.sem_ciclo) & set(comp)):
                    erros.append(f"{nome} is in a {tipo} loop of {len(comp)} units: "
                                 f"{' '.join(comp)}")

    for erro in erros:
        print(erro)
    if erros:
        print(f"{len(erros)} breach(es) of the room order")
        return 1
    print(f"{len(arquivos)} files " + (f"of {len(args.salas)} rooms" if args.salas else "of src/")
          + ": no include climbs"
          + (", no call climbs" if args.biblioteca else "")
          + (f", no loop of more than {args.ciclo_maximo} units" if args.ciclo_maximo else "")
          + (f", no loop through {' '.join(args.sem_ciclo)}" if args.sem_ciclo else "")
          + (f", no system call outside {args.salas[0]}/" if args.sistema_no_fundo else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
