# Statements ended by ';', an erroneous one skipped up to its ';'.
list: stmt => first
list: list stmt => more
stmt: NUM ; => num
stmt: NUM = NUM ; => assign
stmt: error ; => bad
