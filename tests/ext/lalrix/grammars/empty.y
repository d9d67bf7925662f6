# Optional parts: empty right sides.
decl: mods ID opt_init => decl
mods: => none
mods: mods MOD => mod
opt_init: => noinit
opt_init: = NUM => init
