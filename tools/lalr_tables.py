#!/usr/bin/python3
"""LALR(1) tables for the lrcore parse loop, built by python3-ply.

A grammar file holds one declaration or rule a line ('#' starts a comment):

    token NUM ID          terminals (any symbol never on a left side is one too)
    left + -              precedence, lowest first (also: right, nonassoc)
    start expr            the start symbol (default: the first rule's left side)
    expr: expr + expr => add
    expr: NUM             no "=>": the rule's value is its first value
    list: => empty        an empty right side

`error` is the error terminal.  Printed as a script Array literal: action
table, check, default and pointer, goto table, check, default and pointer,
the first nonterminal's number, the reduce triples, the token Hash (keys are
Symbols; false ends the input), shift_n and reduce_n.  Symbol 0 is the end
of input, 1 the error terminal.

    lalr_tables.py GRAMMAR          print the tables
    lalr_tables.py GRAMMAR INPUTS   parse each line of INPUTS (tokens
        separated by blanks, "NUM:7" with a value) with ply's own parser;
        print each value as a tree [method, values...] or "reject"
"""
import sys
import types

import ply.yacc as yacc


class Grammar:
    def __init__(self, text):
        self.tokens, self.precedence, self.rules, self.start = [], [], [], None
        for raw in text.splitlines():
            line = raw.split('#', 1)[0].strip()
            if not line:
                continue
            word = line.split()[0]
            if word in ('token', 'left', 'right', 'nonassoc', 'start') and ':' not in line.split()[0]:
                rest = line.split()[1:]
                if word == 'token':
                    self.tokens += rest
                elif word == 'start':
                    self.start = rest[0]
                else:
                    self.precedence.append((word, rest))
                continue
            lhs, rhs = line.split(':', 1)
            rhs, _, method = rhs.partition('=>')
            self.rules.append((lhs.strip(), rhs.split(), method.strip() or None))
        self.start = self.start or self.rules[0][0]
        lhs = {r[0] for r in self.rules}
        for _, rhs, _ in self.rules:
            for sym in rhs:
                if sym not in lhs and sym != 'error' and sym not in self.tokens:
                    self.tokens.append(sym)
        # ply names terminals as identifiers; punctuation gets a stand-in.
        self.ply_name = {t: t if t.isidentifier() else 'T%d' % i for i, t in enumerate(self.tokens)}

    def ply_parser(self):
        module = types.ModuleType('grammar')
        module.__file__ = __file__
        module.tokens = [self.ply_name[t] for t in self.tokens]
        module.precedence = [(assoc,) + tuple(self.ply_name[t] for t in syms) for assoc, syms in self.precedence]
        module.start = self.start
        for i, (lhs, rhs, method) in enumerate(self.rules):
            action = rule_action(method, len(rhs))
            action.__doc__ = '%s : %s' % (lhs, ' '.join(self.ply_name.get(s, s) for s in rhs))
            setattr(module, 'p_%03d' % i, action)

        def p_error(tok):
            raise SyntaxError(tok)
        module.p_error = p_error
        return yacc.yacc(module=module, write_tables=False, debug=False, errorlog=yacc.NullLogger())

    def tables(self):
        parser = self.ply_parser()
        terminals = ['$end', 'error'] + self.tokens
        number = {t: i for i, t in enumerate(terminals)}
        for t in self.tokens:
            number[self.ply_name[t]] = number[t]
        nonterminals = []
        for lhs, _, _ in self.rules:
            if lhs not in nonterminals:
                nonterminals.append(lhs)
        nt_base = len(terminals)
        for j, nt in enumerate(nonterminals):
            number[nt] = nt_base + j
        states = len(parser.action)
        productions = parser.productions  # 0 is the added start rule
        shift_n, reduce_n = states, len(productions)

        def act(a):
            return shift_n if a == 0 else a  # shift: the state; reduce: -rule; 0: accept

        rows, defaults = {}, []
        for s in range(states):
            entries = {number[t]: act(a) for t, a in parser.action[s].items()}
            reduces = [a for a in entries.values() if a < 0]
            default = max(set(reduces), key=reduces.count) if reduces else -reduce_n
            defaults.append(default)
            rows[s] = {t: a for t, a in entries.items() if a != default}
        action_table, action_check, action_pointer = pack(rows, states)

        goto_rows = {j: {} for j in range(len(nonterminals))}
        for s, row in parser.goto.items():
            for nt, target in row.items():
                goto_rows[number[nt] - nt_base][s] = target
        goto_default = []
        for j in range(len(nonterminals)):
            targets = list(goto_rows[j].values())
            d = max(set(targets), key=targets.count) if targets else 0
            goto_default.append(d)
            goto_rows[j] = {s: t for s, t in goto_rows[j].items() if t != d}
        goto_table, goto_check, goto_pointer = pack(goto_rows, len(nonterminals))

        method_of = {}
        for i, (lhs, rhs, method) in enumerate(self.rules):
            method_of[i + 1] = method
        reduce_table = [0, 0, ':_reduce_none']
        for r in range(1, len(productions)):
            p = productions[r]
            method = method_of[r]
            reduce_table += [len(p.prod), number[p.name], ':' + method if method else ':_reduce_none']
        token_table = ['false => 0', ':error => 1'] + ['%s => %d' % (symbol(t), number[t]) for t in self.tokens]
        return '[%s]' % ', '.join([
            lit(action_table), lit(action_check), lit(defaults), lit(action_pointer),
            lit(goto_table), lit(goto_check), lit(goto_default), lit(goto_pointer), str(nt_base),
            '[%s]' % ', '.join(str(x) for x in reduce_table), '{%s}' % ', '.join(token_table),
            str(shift_n), str(reduce_n)])

    def parse(self, line):
        parser = self.ply_parser()
        toks = []
        for word in line.split():
            name, _, value = word.partition(':')
            tok = yacc.YaccSymbol()
            tok.type, tok.value = self.ply_name[name], int(value) if value else name
            tok.lineno = tok.lexpos = 0
            toks.append(tok)
        it = iter(toks)
        try:
            return tree(parser.parse(lexer=types.SimpleNamespace(token=lambda: next(it, None), input=lambda s: None)))
        except SyntaxError:
            return 'reject'


def rule_action(method, n):
    """The ply action of a rule: the tree [method, values...], or the first
    value for a rule without a method."""
    def action(p):
        values = [p[k] for k in range(1, n + 1)]
        p[0] = [method] + values if method else (values[0] if values else None)
    return action


def pack(rows, count):
    """Comb-vector packing: each row's entries placed at base + column
    where no other row's entries are, the owner recorded beside them."""
    table, check, pointer = [], [], [None] * count
    for r in sorted(rows, key=lambda r: -len(rows[r])):
        cols = rows[r]
        if not cols:
            continue
        base = -min(cols)
        while any(base + c < len(table) and table[base + c] is not None for c in cols):
            base += 1
        for c, v in cols.items():
            while len(table) <= base + c:
                table.append(None)
                check.append(None)
            table[base + c], check[base + c] = v, r
        pointer[r] = base
    return table, check, pointer


def lit(values):
    return '[%s]' % ', '.join('nil' if v is None else str(v) for v in values)


def symbol(name):
    return ':' + name if name.isidentifier() else ':"%s"' % name


def tree(value):
    if isinstance(value, list):
        return '[%s]' % ', '.join(tree(v) for v in value)
    if isinstance(value, str):
        return '"%s"' % value
    return 'nil' if value is None else str(value)


def main():
    grammar = Grammar(open(sys.argv[1]).read())
    if len(sys.argv) == 2:
        print(grammar.tables())
        return
    for line in open(sys.argv[2]).read().split('\n')[:-1]:
        print(grammar.parse(line))


if __name__ == '__main__':
    main()
