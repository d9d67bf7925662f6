# Arithmetic with precedence and parentheses.
token NUM
left + -
left * /
expr: expr + expr => add
expr: expr - expr => sub
expr: expr * expr => mul
expr: expr / expr => div
expr: ( expr ) => paren
expr: NUM
