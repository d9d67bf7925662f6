/* The grammar of the event parser, read only by the table generator
   (tools/ripper/make_parse_tables.py): its actions live in C++, keyed by
   rule number, so every action here is an empty placeholder. */
%define parse.error verbose
%expect 3
%token END_OF_INPUT 0 "end-of-input"
%token keyword_class 258
%token keyword_module 259
%token keyword_def 260
%token keyword_undef 261
%token keyword_begin 262
%token keyword_rescue 263
%token keyword_ensure 264
%token keyword_end 265
%token keyword_if 266
%token keyword_unless 267
%token keyword_then 268
%token keyword_elsif 269
%token keyword_else 270
%token keyword_case 271
%token keyword_when 272
%token keyword_while 273
%token keyword_until 274
%token keyword_for 275
%token keyword_break 276
%token keyword_next 277
%token keyword_redo 278
%token keyword_retry 279
%token keyword_in 280
%token keyword_do 281
%token keyword_do_cond 282
%token keyword_do_block 283
%token keyword_do_LAMBDA 284
%token keyword_return 285
%token keyword_yield 286
%token keyword_super 287
%token keyword_self 288
%token keyword_nil 289
%token keyword_true 290
%token keyword_false 291
%token keyword_and 292
%token keyword_or 293
%token keyword_not 294
%token modifier_if 295
%token modifier_unless 296
%token modifier_while 297
%token modifier_until 298
%token modifier_rescue 299
%token keyword_alias 300
%token keyword_defined 301
%token keyword_BEGIN 302
%token keyword_END 303
%token keyword__LINE__ 304
%token keyword__FILE__ 305
%token keyword__ENCODING__ 306
%token tIDENTIFIER 307
%token tFID 308
%token tGVAR 309
%token tIVAR 310
%token tCONSTANT 311
%token tCVAR 312
%token tLABEL 313
%token tINTEGER 314
%token tFLOAT 315
%token tSTRING_CONTENT 316
%token tCHAR 317
%token tNTH_REF 318
%token tBACK_REF 319
%token tREGEXP_END 320
%token tUPLUS 130 "unary+"
%token tUMINUS 131 "unary-"
%token tPOW 132 "**"
%token tCMP 134 "<=>"
%token tEQ 139 "=="
%token tEQQ 140 "==="
%token tNEQ 141 "!="
%token tGEQ 138 ">="
%token tLEQ 137 "<="
%token tANDOP 321 "&&"
%token tOROP 322 "||"
%token tMATCH 142 "=~"
%token tNMATCH 143 "!~"
%token tDOT2 128 ".."
%token tDOT3 129 "..."
%token tAREF 144 "[]"
%token tASET 145 "[]="
%token tLSHFT 135 "<<"
%token tRSHFT 136 ">>"
%token tCOLON2 323 "::"
%token tCOLON3 324 ":: at EXPR_BEG"
%token tOP_ASGN 325
%token tASSOC 326 "=>"
%token tLPAREN 327 "("
%token tLPAREN_ARG 328 "( arg"
%token tRPAREN 329 ")"
%token tLBRACK 330 "["
%token tLBRACE 331 "{"
%token tLBRACE_ARG 332 "{ arg"
%token tSTAR 333 "*"
%token tDSTAR 334 "**arg"
%token tAMPER 335 "&"
%token tLAMBDA 336 "->"
%token tSYMBEG 337
%token tSTRING_BEG 338
%token tXSTRING_BEG 339
%token tREGEXP_BEG 340
%token tWORDS_BEG 341
%token tQWORDS_BEG 342
%token tSYMBOLS_BEG 343
%token tQSYMBOLS_BEG 344
%token tSTRING_DBEG 345
%token tSTRING_DEND 346
%token tSTRING_DVAR 347
%token tSTRING_END 348
%token tLAMBEG 349
%nonassoc tLOWEST 350
%left modifier_if modifier_unless modifier_while modifier_until
%left keyword_or keyword_and
%right keyword_not
%nonassoc keyword_defined
%right '=' tOP_ASGN
%left modifier_rescue
%right '?' ':'
%nonassoc tDOT2 tDOT3
%left tOROP
%left tANDOP
%nonassoc tCMP tEQ tEQQ tNEQ tMATCH tNMATCH
%left '>' tGEQ '<' tLEQ
%left '|' '^'
%left '&'
%left tLSHFT tRSHFT
%left '+' '-'
%left '*' '/' '%'
%right tUMINUS_NUM 351 tUMINUS
%right tPOW
%right '!' '~' tUPLUS
%token tLAST_TOKEN 352
%%
program
    : {} top_compstmt {} /* 3 */
    ;
top_compstmt
    : top_stmts opt_terms {} /* 4 */
    ;
top_stmts
    : none {} /* 5 */
    | top_stmt {} /* 6 */
    | top_stmts terms top_stmt {} /* 7 */
    | error top_stmt {} /* 8 */
    ;
top_stmt
    : stmt {} /* 9 */
    | keyword_BEGIN {} '{' top_compstmt '}' {} /* 11 */
    ;
bodystmt
    : compstmt opt_rescue opt_else opt_ensure {} /* 12 */
    ;
compstmt
    : stmts opt_terms {} /* 13 */
    ;
stmts
    : none {} /* 14 */
    | stmt_or_begin {} /* 15 */
    | stmts terms stmt_or_begin {} /* 16 */
    | error stmt {} /* 17 */
    ;
stmt_or_begin
    : stmt {} /* 18 */
    | keyword_BEGIN {} '{' top_compstmt '}' {} /* 20 */
    ;
stmt
    : keyword_alias fitem {} fitem {} /* 22 */
    | keyword_alias tGVAR tGVAR {} /* 23 */
    | keyword_alias tGVAR tBACK_REF {} /* 24 */
    | keyword_alias tGVAR tNTH_REF {} /* 25 */
    | keyword_undef undef_list {} /* 26 */
    | stmt modifier_if expr_value {} /* 27 */
    | stmt modifier_unless expr_value {} /* 28 */
    | stmt modifier_while expr_value {} /* 29 */
    | stmt modifier_until expr_value {} /* 30 */
    | stmt modifier_rescue stmt {} /* 31 */
    | keyword_END '{' compstmt '}' {} /* 32 */
    | command_asgn {} /* 33 */
    | mlhs '=' command_call {} /* 34 */
    | var_lhs tOP_ASGN command_call {} /* 35 */
    | primary_value '[' opt_call_args rbracket tOP_ASGN command_call {} /* 36 */
    | primary_value '.' tIDENTIFIER tOP_ASGN command_call {} /* 37 */
    | primary_value '.' tCONSTANT tOP_ASGN command_call {} /* 38 */
    | primary_value "::" tCONSTANT tOP_ASGN command_call {} /* 39 */
    | primary_value "::" tIDENTIFIER tOP_ASGN command_call {} /* 40 */
    | backref tOP_ASGN command_call {} /* 41 */
    | lhs '=' mrhs {} /* 42 */
    | mlhs '=' arg_value {} /* 43 */
    | mlhs '=' mrhs {} /* 44 */
    | expr {} /* 45 */
    ;
command_asgn
    : lhs '=' command_call {} /* 46 */
    | lhs '=' command_asgn {} /* 47 */
    ;
expr
    : command_call {} /* 48 */
    | expr keyword_and expr {} /* 49 */
    | expr keyword_or expr {} /* 50 */
    | keyword_not opt_nl expr {} /* 51 */
    | '!' command_call {} /* 52 */
    | arg {} /* 53 */
    ;
expr_value
    : expr {} /* 54 */
    ;
command_call
    : command {} /* 55 */
    | block_command {} /* 56 */
    ;
block_command
    : block_call {} /* 57 */
    | block_call dot_or_colon operation2 command_args {} /* 58 */
    ;
cmd_brace_block
    : "{ arg" {} opt_block_param compstmt '}' {} /* 60 */
    ;
fcall
    : operation {} /* 61 */
    ;
command
    : fcall command_args {} /* 62 */
    | fcall command_args cmd_brace_block {} /* 63 */
    | primary_value '.' operation2 command_args {} /* 64 */
    | primary_value '.' operation2 command_args cmd_brace_block {} /* 65 */
    | primary_value "::" operation2 command_args {} /* 66 */
    | primary_value "::" operation2 command_args cmd_brace_block {} /* 67 */
    | keyword_super command_args {} /* 68 */
    | keyword_yield command_args {} /* 69 */
    | keyword_return call_args {} /* 70 */
    | keyword_break call_args {} /* 71 */
    | keyword_next call_args {} /* 72 */
    ;
mlhs
    : mlhs_basic {} /* 73 */
    | "(" mlhs_inner rparen {} /* 74 */
    ;
mlhs_inner
    : mlhs_basic {} /* 75 */
    | "(" mlhs_inner rparen {} /* 76 */
    ;
mlhs_basic
    : mlhs_head {} /* 77 */
    | mlhs_head mlhs_item {} /* 78 */
    | mlhs_head "*" mlhs_node {} /* 79 */
    | mlhs_head "*" mlhs_node ',' mlhs_post {} /* 80 */
    | mlhs_head "*" {} /* 81 */
    | mlhs_head "*" ',' mlhs_post {} /* 82 */
    | "*" mlhs_node {} /* 83 */
    | "*" mlhs_node ',' mlhs_post {} /* 84 */
    | "*" {} /* 85 */
    | "*" ',' mlhs_post {} /* 86 */
    ;
mlhs_item
    : mlhs_node {} /* 87 */
    | "(" mlhs_inner rparen {} /* 88 */
    ;
mlhs_head
    : mlhs_item ',' {} /* 89 */
    | mlhs_head mlhs_item ',' {} /* 90 */
    ;
mlhs_post
    : mlhs_item {} /* 91 */
    | mlhs_post ',' mlhs_item {} /* 92 */
    ;
mlhs_node
    : user_variable {} /* 93 */
    | keyword_variable {} /* 94 */
    | primary_value '[' opt_call_args rbracket {} /* 95 */
    | primary_value '.' tIDENTIFIER {} /* 96 */
    | primary_value "::" tIDENTIFIER {} /* 97 */
    | primary_value '.' tCONSTANT {} /* 98 */
    | primary_value "::" tCONSTANT {} /* 99 */
    | ":: at EXPR_BEG" tCONSTANT {} /* 100 */
    | backref {} /* 101 */
    ;
lhs
    : user_variable {} /* 102 */
    | keyword_variable {} /* 103 */
    | primary_value '[' opt_call_args rbracket {} /* 104 */
    | primary_value '.' tIDENTIFIER {} /* 105 */
    | primary_value "::" tIDENTIFIER {} /* 106 */
    | primary_value '.' tCONSTANT {} /* 107 */
    | primary_value "::" tCONSTANT {} /* 108 */
    | ":: at EXPR_BEG" tCONSTANT {} /* 109 */
    | backref {} /* 110 */
    ;
cname
    : tIDENTIFIER {} /* 111 */
    | tCONSTANT {} /* 112 */
    ;
cpath
    : ":: at EXPR_BEG" cname {} /* 113 */
    | cname {} /* 114 */
    | primary_value "::" cname {} /* 115 */
    ;
fname
    : tIDENTIFIER {} /* 116 */
    | tCONSTANT {} /* 117 */
    | tFID {} /* 118 */
    | op {} /* 119 */
    | reswords {} /* 120 */
    ;
fsym
    : fname {} /* 121 */
    | symbol {} /* 122 */
    ;
fitem
    : fsym {} /* 123 */
    | dsym {} /* 124 */
    ;
undef_list
    : fitem {} /* 125 */
    | undef_list ',' {} fitem {} /* 127 */
    ;
op
    : '|' {} /* 128 */
    | '^' {} /* 129 */
    | '&' {} /* 130 */
    | "<=>" {} /* 131 */
    | "==" {} /* 132 */
    | "===" {} /* 133 */
    | "=~" {} /* 134 */
    | "!~" {} /* 135 */
    | '>' {} /* 136 */
    | ">=" {} /* 137 */
    | '<' {} /* 138 */
    | "<=" {} /* 139 */
    | "!=" {} /* 140 */
    | "<<" {} /* 141 */
    | ">>" {} /* 142 */
    | '+' {} /* 143 */
    | '-' {} /* 144 */
    | '*' {} /* 145 */
    | "*" {} /* 146 */
    | '/' {} /* 147 */
    | '%' {} /* 148 */
    | "**" {} /* 149 */
    | "**arg" {} /* 150 */
    | '!' {} /* 151 */
    | '~' {} /* 152 */
    | "unary+" {} /* 153 */
    | "unary-" {} /* 154 */
    | "[]" {} /* 155 */
    | "[]=" {} /* 156 */
    | '`' {} /* 157 */
    ;
reswords
    : keyword__LINE__ {} /* 158 */
    | keyword__FILE__ {} /* 159 */
    | keyword__ENCODING__ {} /* 160 */
    | keyword_BEGIN {} /* 161 */
    | keyword_END {} /* 162 */
    | keyword_alias {} /* 163 */
    | keyword_and {} /* 164 */
    | keyword_begin {} /* 165 */
    | keyword_break {} /* 166 */
    | keyword_case {} /* 167 */
    | keyword_class {} /* 168 */
    | keyword_def {} /* 169 */
    | keyword_defined {} /* 170 */
    | keyword_do {} /* 171 */
    | keyword_else {} /* 172 */
    | keyword_elsif {} /* 173 */
    | keyword_end {} /* 174 */
    | keyword_ensure {} /* 175 */
    | keyword_false {} /* 176 */
    | keyword_for {} /* 177 */
    | keyword_in {} /* 178 */
    | keyword_module {} /* 179 */
    | keyword_next {} /* 180 */
    | keyword_nil {} /* 181 */
    | keyword_not {} /* 182 */
    | keyword_or {} /* 183 */
    | keyword_redo {} /* 184 */
    | keyword_rescue {} /* 185 */
    | keyword_retry {} /* 186 */
    | keyword_return {} /* 187 */
    | keyword_self {} /* 188 */
    | keyword_super {} /* 189 */
    | keyword_then {} /* 190 */
    | keyword_true {} /* 191 */
    | keyword_undef {} /* 192 */
    | keyword_when {} /* 193 */
    | keyword_yield {} /* 194 */
    | keyword_if {} /* 195 */
    | keyword_unless {} /* 196 */
    | keyword_while {} /* 197 */
    | keyword_until {} /* 198 */
    ;
arg
    : lhs '=' arg {} /* 199 */
    | lhs '=' arg modifier_rescue arg {} /* 200 */
    | var_lhs tOP_ASGN arg {} /* 201 */
    | var_lhs tOP_ASGN arg modifier_rescue arg {} /* 202 */
    | primary_value '[' opt_call_args rbracket tOP_ASGN arg {} /* 203 */
    | primary_value '.' tIDENTIFIER tOP_ASGN arg {} /* 204 */
    | primary_value '.' tCONSTANT tOP_ASGN arg {} /* 205 */
    | primary_value "::" tIDENTIFIER tOP_ASGN arg {} /* 206 */
    | primary_value "::" tCONSTANT tOP_ASGN arg {} /* 207 */
    | ":: at EXPR_BEG" tCONSTANT tOP_ASGN arg {} /* 208 */
    | backref tOP_ASGN arg {} /* 209 */
    | arg ".." arg {} /* 210 */
    | arg "..." arg {} /* 211 */
    | arg '+' arg {} /* 212 */
    | arg '-' arg {} /* 213 */
    | arg '*' arg {} /* 214 */
    | arg '/' arg {} /* 215 */
    | arg '%' arg {} /* 216 */
    | arg "**" arg {} /* 217 */
    | tUMINUS_NUM tINTEGER "**" arg {} /* 218 */
    | tUMINUS_NUM tFLOAT "**" arg {} /* 219 */
    | "unary+" arg {} /* 220 */
    | "unary-" arg {} /* 221 */
    | arg '|' arg {} /* 222 */
    | arg '^' arg {} /* 223 */
    | arg '&' arg {} /* 224 */
    | arg "<=>" arg {} /* 225 */
    | arg '>' arg {} /* 226 */
    | arg ">=" arg {} /* 227 */
    | arg '<' arg {} /* 228 */
    | arg "<=" arg {} /* 229 */
    | arg "==" arg {} /* 230 */
    | arg "===" arg {} /* 231 */
    | arg "!=" arg {} /* 232 */
    | arg "=~" arg {} /* 233 */
    | arg "!~" arg {} /* 234 */
    | '!' arg {} /* 235 */
    | '~' arg {} /* 236 */
    | arg "<<" arg {} /* 237 */
    | arg ">>" arg {} /* 238 */
    | arg "&&" arg {} /* 239 */
    | arg "||" arg {} /* 240 */
    | keyword_defined opt_nl {} arg {} /* 242 */
    | arg '?' arg opt_nl ':' arg {} /* 243 */
    | primary {} /* 244 */
    ;
arg_value
    : arg {} /* 245 */
    ;
aref_args
    : none {} /* 246 */
    | args trailer {} /* 247 */
    | args ',' assocs trailer {} /* 248 */
    | assocs trailer {} /* 249 */
    ;
paren_args
    : '(' opt_call_args rparen {} /* 250 */
    ;
opt_paren_args
    : none {} /* 251 */
    | paren_args {} /* 252 */
    ;
opt_call_args
    : none {} /* 253 */
    | call_args {} /* 254 */
    | args ',' {} /* 255 */
    | args ',' assocs ',' {} /* 256 */
    | assocs ',' {} /* 257 */
    ;
call_args
    : command {} /* 258 */
    | args opt_block_arg {} /* 259 */
    | assocs opt_block_arg {} /* 260 */
    | args ',' assocs opt_block_arg {} /* 261 */
    | block_arg {} /* 262 */
    ;
command_args
    : {} call_args {} /* 264 */
    ;
block_arg
    : "&" arg_value {} /* 265 */
    ;
opt_block_arg
    : ',' block_arg {} /* 266 */
    | none {} /* 267 */
    ;
args
    : arg_value {} /* 268 */
    | "*" arg_value {} /* 269 */
    | args ',' arg_value {} /* 270 */
    | args ',' "*" arg_value {} /* 271 */
    ;
mrhs
    : args ',' arg_value {} /* 272 */
    | args ',' "*" arg_value {} /* 273 */
    | "*" arg_value {} /* 274 */
    ;
primary
    : literal {} /* 275 */
    | strings {} /* 276 */
    | xstring {} /* 277 */
    | regexp {} /* 278 */
    | words {} /* 279 */
    | qwords {} /* 280 */
    | symbols {} /* 281 */
    | qsymbols {} /* 282 */
    | var_ref {} /* 283 */
    | backref {} /* 284 */
    | tFID {} /* 285 */
    | k_begin {} bodystmt k_end {} /* 287 */
    | "( arg" {} rparen {} /* 289 */
    | "( arg" expr {} rparen {} /* 291 */
    | "(" compstmt ')' {} /* 292 */
    | primary_value "::" tCONSTANT {} /* 293 */
    | ":: at EXPR_BEG" tCONSTANT {} /* 294 */
    | "[" aref_args ']' {} /* 295 */
    | "{" assoc_list '}' {} /* 296 */
    | keyword_return {} /* 297 */
    | keyword_yield '(' call_args rparen {} /* 298 */
    | keyword_yield '(' rparen {} /* 299 */
    | keyword_yield {} /* 300 */
    | keyword_defined opt_nl '(' {} expr rparen {} /* 302 */
    | keyword_not '(' expr rparen {} /* 303 */
    | keyword_not '(' rparen {} /* 304 */
    | fcall brace_block {} /* 305 */
    | method_call {} /* 306 */
    | method_call brace_block {} /* 307 */
    | "->" lambda {} /* 308 */
    | k_if expr_value then compstmt if_tail k_end {} /* 309 */
    | k_unless expr_value then compstmt opt_else k_end {} /* 310 */
    | k_while {} expr_value do {} compstmt k_end {} /* 313 */
    | k_until {} expr_value do {} compstmt k_end {} /* 316 */
    | k_case expr_value opt_terms case_body k_end {} /* 317 */
    | k_case opt_terms case_body k_end {} /* 318 */
    | k_for for_var keyword_in {} expr_value do {} compstmt k_end {} /* 321 */
    | k_class cpath superclass {} bodystmt k_end {} /* 323 */
    | k_class "<<" expr {} term {} bodystmt k_end {} /* 326 */
    | k_module cpath {} bodystmt k_end {} /* 328 */
    | k_def fname {} f_arglist bodystmt k_end {} /* 330 */
    | k_def singleton dot_or_colon {} fname {} f_arglist bodystmt k_end {} /* 333 */
    | keyword_break {} /* 334 */
    | keyword_next {} /* 335 */
    | keyword_redo {} /* 336 */
    | keyword_retry {} /* 337 */
    ;
primary_value
    : primary {} /* 338 */
    ;
k_begin
    : keyword_begin {} /* 339 */
    ;
k_if
    : keyword_if {} /* 340 */
    ;
k_unless
    : keyword_unless {} /* 341 */
    ;
k_while
    : keyword_while {} /* 342 */
    ;
k_until
    : keyword_until {} /* 343 */
    ;
k_case
    : keyword_case {} /* 344 */
    ;
k_for
    : keyword_for {} /* 345 */
    ;
k_class
    : keyword_class {} /* 346 */
    ;
k_module
    : keyword_module {} /* 347 */
    ;
k_def
    : keyword_def {} /* 348 */
    ;
k_end
    : keyword_end {} /* 349 */
    ;
then
    : term {} /* 350 */
    | keyword_then {} /* 351 */
    | term keyword_then {} /* 352 */
    ;
do
    : term {} /* 353 */
    | keyword_do_cond {} /* 354 */
    ;
if_tail
    : opt_else {} /* 355 */
    | keyword_elsif expr_value then compstmt if_tail {} /* 356 */
    ;
opt_else
    : none {} /* 357 */
    | keyword_else compstmt {} /* 358 */
    ;
for_var
    : lhs {} /* 359 */
    | mlhs {} /* 360 */
    ;
f_marg
    : f_norm_arg {} /* 361 */
    | "(" f_margs rparen {} /* 362 */
    ;
f_marg_list
    : f_marg {} /* 363 */
    | f_marg_list ',' f_marg {} /* 364 */
    ;
f_margs
    : f_marg_list {} /* 365 */
    | f_marg_list ',' "*" f_norm_arg {} /* 366 */
    | f_marg_list ',' "*" f_norm_arg ',' f_marg_list {} /* 367 */
    | f_marg_list ',' "*" {} /* 368 */
    | f_marg_list ',' "*" ',' f_marg_list {} /* 369 */
    | "*" f_norm_arg {} /* 370 */
    | "*" f_norm_arg ',' f_marg_list {} /* 371 */
    | "*" {} /* 372 */
    | "*" ',' f_marg_list {} /* 373 */
    ;
block_args_tail
    : f_block_kwarg ',' f_kwrest opt_f_block_arg {} /* 374 */
    | f_block_kwarg opt_f_block_arg {} /* 375 */
    | f_kwrest opt_f_block_arg {} /* 376 */
    | f_block_arg {} /* 377 */
    ;
opt_block_args_tail
    : ',' block_args_tail {} /* 378 */
    | %empty {} /* 379 */
    ;
block_param
    : f_arg ',' f_block_optarg ',' f_rest_arg opt_block_args_tail {} /* 380 */
    | f_arg ',' f_block_optarg ',' f_rest_arg ',' f_arg opt_block_args_tail {} /* 381 */
    | f_arg ',' f_block_optarg opt_block_args_tail {} /* 382 */
    | f_arg ',' f_block_optarg ',' f_arg opt_block_args_tail {} /* 383 */
    | f_arg ',' f_rest_arg opt_block_args_tail {} /* 384 */
    | f_arg ',' {} /* 385 */
    | f_arg ',' f_rest_arg ',' f_arg opt_block_args_tail {} /* 386 */
    | f_arg opt_block_args_tail {} /* 387 */
    | f_block_optarg ',' f_rest_arg opt_block_args_tail {} /* 388 */
    | f_block_optarg ',' f_rest_arg ',' f_arg opt_block_args_tail {} /* 389 */
    | f_block_optarg opt_block_args_tail {} /* 390 */
    | f_block_optarg ',' f_arg opt_block_args_tail {} /* 391 */
    | f_rest_arg opt_block_args_tail {} /* 392 */
    | f_rest_arg ',' f_arg opt_block_args_tail {} /* 393 */
    | block_args_tail {} /* 394 */
    ;
opt_block_param
    : none {} /* 395 */
    | block_param_def {} /* 396 */
    ;
block_param_def
    : '|' opt_bv_decl '|' {} /* 397 */
    | "||" {} /* 398 */
    | '|' block_param opt_bv_decl '|' {} /* 399 */
    ;
opt_bv_decl
    : opt_nl {} /* 400 */
    | opt_nl ';' bv_decls opt_nl {} /* 401 */
    ;
bv_decls
    : bvar {} /* 402 */
    | bv_decls ',' bvar {} /* 403 */
    ;
bvar
    : tIDENTIFIER {} /* 404 */
    | f_bad_arg {} /* 405 */
    ;
lambda
    : {} {} f_larglist lambda_body {} /* 408 */
    ;
f_larglist
    : '(' f_args opt_bv_decl ')' {} /* 409 */
    | f_args {} /* 410 */
    ;
lambda_body
    : tLAMBEG compstmt '}' {} /* 411 */
    | keyword_do_LAMBDA compstmt keyword_end {} /* 412 */
    ;
do_block
    : keyword_do_block {} opt_block_param compstmt keyword_end {} /* 414 */
    ;
block_call
    : command do_block {} /* 415 */
    | block_call dot_or_colon operation2 opt_paren_args {} /* 416 */
    | block_call dot_or_colon operation2 opt_paren_args brace_block {} /* 417 */
    | block_call dot_or_colon operation2 command_args do_block {} /* 418 */
    ;
method_call
    : fcall paren_args {} /* 419 */
    | primary_value '.' operation2 {} opt_paren_args {} /* 421 */
    | primary_value "::" operation2 {} paren_args {} /* 423 */
    | primary_value "::" operation3 {} /* 424 */
    | primary_value '.' {} paren_args {} /* 426 */
    | primary_value "::" {} paren_args {} /* 428 */
    | keyword_super paren_args {} /* 429 */
    | keyword_super {} /* 430 */
    | primary_value '[' opt_call_args rbracket {} /* 431 */
    ;
brace_block
    : '{' {} opt_block_param compstmt '}' {} /* 433 */
    | keyword_do {} opt_block_param compstmt keyword_end {} /* 435 */
    ;
case_body
    : keyword_when args then compstmt cases {} /* 436 */
    ;
cases
    : opt_else {} /* 437 */
    | case_body {} /* 438 */
    ;
opt_rescue
    : keyword_rescue exc_list exc_var then compstmt opt_rescue {} /* 439 */
    | none {} /* 440 */
    ;
exc_list
    : arg_value {} /* 441 */
    | mrhs {} /* 442 */
    | none {} /* 443 */
    ;
exc_var
    : "=>" lhs {} /* 444 */
    | none {} /* 445 */
    ;
opt_ensure
    : keyword_ensure compstmt {} /* 446 */
    | none {} /* 447 */
    ;
literal
    : numeric {} /* 448 */
    | symbol {} /* 449 */
    | dsym {} /* 450 */
    ;
strings
    : string {} /* 451 */
    ;
string
    : tCHAR {} /* 452 */
    | string1 {} /* 453 */
    | string string1 {} /* 454 */
    ;
string1
    : tSTRING_BEG string_contents tSTRING_END {} /* 455 */
    ;
xstring
    : tXSTRING_BEG xstring_contents tSTRING_END {} /* 456 */
    ;
regexp
    : tREGEXP_BEG regexp_contents tREGEXP_END {} /* 457 */
    ;
words
    : tWORDS_BEG ' ' tSTRING_END {} /* 458 */
    | tWORDS_BEG word_list tSTRING_END {} /* 459 */
    ;
word_list
    : %empty {} /* 460 */
    | word_list word ' ' {} /* 461 */
    ;
word
    : string_content {} /* 462 */
    | word string_content {} /* 463 */
    ;
symbols
    : tSYMBOLS_BEG ' ' tSTRING_END {} /* 464 */
    | tSYMBOLS_BEG symbol_list tSTRING_END {} /* 465 */
    ;
symbol_list
    : %empty {} /* 466 */
    | symbol_list word ' ' {} /* 467 */
    ;
qwords
    : tQWORDS_BEG ' ' tSTRING_END {} /* 468 */
    | tQWORDS_BEG qword_list tSTRING_END {} /* 469 */
    ;
qsymbols
    : tQSYMBOLS_BEG ' ' tSTRING_END {} /* 470 */
    | tQSYMBOLS_BEG qsym_list tSTRING_END {} /* 471 */
    ;
qword_list
    : %empty {} /* 472 */
    | qword_list tSTRING_CONTENT ' ' {} /* 473 */
    ;
qsym_list
    : %empty {} /* 474 */
    | qsym_list tSTRING_CONTENT ' ' {} /* 475 */
    ;
string_contents
    : %empty {} /* 476 */
    | string_contents string_content {} /* 477 */
    ;
xstring_contents
    : %empty {} /* 478 */
    | xstring_contents string_content {} /* 479 */
    ;
regexp_contents
    : %empty {} /* 480 */
    | regexp_contents string_content {} /* 481 */
    ;
string_content
    : tSTRING_CONTENT {} /* 482 */
    | tSTRING_DVAR {} string_dvar {} /* 484 */
    | tSTRING_DBEG {} {} {} compstmt tSTRING_DEND {} /* 488 */
    ;
string_dvar
    : tGVAR {} /* 489 */
    | tIVAR {} /* 490 */
    | tCVAR {} /* 491 */
    | backref {} /* 492 */
    ;
symbol
    : tSYMBEG sym {} /* 493 */
    ;
sym
    : fname {} /* 494 */
    | tIVAR {} /* 495 */
    | tGVAR {} /* 496 */
    | tCVAR {} /* 497 */
    ;
dsym
    : tSYMBEG xstring_contents tSTRING_END {} /* 498 */
    ;
numeric
    : tINTEGER {} /* 499 */
    | tFLOAT {} /* 500 */
    | tUMINUS_NUM tINTEGER %prec tLOWEST {} /* 501 */
    | tUMINUS_NUM tFLOAT %prec tLOWEST {} /* 502 */
    ;
user_variable
    : tIDENTIFIER {} /* 503 */
    | tIVAR {} /* 504 */
    | tGVAR {} /* 505 */
    | tCONSTANT {} /* 506 */
    | tCVAR {} /* 507 */
    ;
keyword_variable
    : keyword_nil {} /* 508 */
    | keyword_self {} /* 509 */
    | keyword_true {} /* 510 */
    | keyword_false {} /* 511 */
    | keyword__FILE__ {} /* 512 */
    | keyword__LINE__ {} /* 513 */
    | keyword__ENCODING__ {} /* 514 */
    ;
var_ref
    : user_variable {} /* 515 */
    | keyword_variable {} /* 516 */
    ;
var_lhs
    : user_variable {} /* 517 */
    | keyword_variable {} /* 518 */
    ;
backref
    : tNTH_REF {} /* 519 */
    | tBACK_REF {} /* 520 */
    ;
superclass
    : term {} /* 521 */
    | '<' {} expr_value term {} /* 523 */
    | error term {} /* 524 */
    ;
f_arglist
    : '(' f_args rparen {} /* 525 */
    | f_args term {} /* 526 */
    ;
args_tail
    : f_kwarg ',' f_kwrest opt_f_block_arg {} /* 527 */
    | f_kwarg opt_f_block_arg {} /* 528 */
    | f_kwrest opt_f_block_arg {} /* 529 */
    | f_block_arg {} /* 530 */
    ;
opt_args_tail
    : ',' args_tail {} /* 531 */
    | %empty {} /* 532 */
    ;
f_args
    : f_arg ',' f_optarg ',' f_rest_arg opt_args_tail {} /* 533 */
    | f_arg ',' f_optarg ',' f_rest_arg ',' f_arg opt_args_tail {} /* 534 */
    | f_arg ',' f_optarg opt_args_tail {} /* 535 */
    | f_arg ',' f_optarg ',' f_arg opt_args_tail {} /* 536 */
    | f_arg ',' f_rest_arg opt_args_tail {} /* 537 */
    | f_arg ',' f_rest_arg ',' f_arg opt_args_tail {} /* 538 */
    | f_arg opt_args_tail {} /* 539 */
    | f_optarg ',' f_rest_arg opt_args_tail {} /* 540 */
    | f_optarg ',' f_rest_arg ',' f_arg opt_args_tail {} /* 541 */
    | f_optarg opt_args_tail {} /* 542 */
    | f_optarg ',' f_arg opt_args_tail {} /* 543 */
    | f_rest_arg opt_args_tail {} /* 544 */
    | f_rest_arg ',' f_arg opt_args_tail {} /* 545 */
    | args_tail {} /* 546 */
    | %empty {} /* 547 */
    ;
f_bad_arg
    : tCONSTANT {} /* 548 */
    | tIVAR {} /* 549 */
    | tGVAR {} /* 550 */
    | tCVAR {} /* 551 */
    ;
f_norm_arg
    : f_bad_arg {} /* 552 */
    | tIDENTIFIER {} /* 553 */
    ;
f_arg_item
    : f_norm_arg {} /* 554 */
    | "(" f_margs rparen {} /* 555 */
    ;
f_arg
    : f_arg_item {} /* 556 */
    | f_arg ',' f_arg_item {} /* 557 */
    ;
f_kw
    : tLABEL arg_value {} /* 558 */
    ;
f_block_kw
    : tLABEL primary_value {} /* 559 */
    ;
f_block_kwarg
    : f_block_kw {} /* 560 */
    | f_block_kwarg ',' f_block_kw {} /* 561 */
    ;
f_kwarg
    : f_kw {} /* 562 */
    | f_kwarg ',' f_kw {} /* 563 */
    ;
kwrest_mark
    : "**" {} /* 564 */
    | "**arg" {} /* 565 */
    ;
f_kwrest
    : kwrest_mark tIDENTIFIER {} /* 566 */
    | kwrest_mark {} /* 567 */
    ;
f_opt
    : tIDENTIFIER '=' arg_value {} /* 568 */
    ;
f_block_opt
    : tIDENTIFIER '=' primary_value {} /* 569 */
    ;
f_block_optarg
    : f_block_opt {} /* 570 */
    | f_block_optarg ',' f_block_opt {} /* 571 */
    ;
f_optarg
    : f_opt {} /* 572 */
    | f_optarg ',' f_opt {} /* 573 */
    ;
restarg_mark
    : '*' {} /* 574 */
    | "*" {} /* 575 */
    ;
f_rest_arg
    : restarg_mark tIDENTIFIER {} /* 576 */
    | restarg_mark {} /* 577 */
    ;
blkarg_mark
    : '&' {} /* 578 */
    | "&" {} /* 579 */
    ;
f_block_arg
    : blkarg_mark tIDENTIFIER {} /* 580 */
    ;
opt_f_block_arg
    : ',' f_block_arg {} /* 581 */
    | none {} /* 582 */
    ;
singleton
    : var_ref {} /* 583 */
    | '(' {} expr rparen {} /* 585 */
    ;
assoc_list
    : none {} /* 586 */
    | assocs trailer {} /* 587 */
    ;
assocs
    : assoc {} /* 588 */
    | assocs ',' assoc {} /* 589 */
    ;
assoc
    : arg_value "=>" arg_value {} /* 590 */
    | tLABEL arg_value {} /* 591 */
    | "**arg" arg_value {} /* 592 */
    ;
operation
    : tIDENTIFIER {} /* 593 */
    | tCONSTANT {} /* 594 */
    | tFID {} /* 595 */
    ;
operation2
    : tIDENTIFIER {} /* 596 */
    | tCONSTANT {} /* 597 */
    | tFID {} /* 598 */
    | op {} /* 599 */
    ;
operation3
    : tIDENTIFIER {} /* 600 */
    | tFID {} /* 601 */
    | op {} /* 602 */
    ;
dot_or_colon
    : '.' {} /* 603 */
    | "::" {} /* 604 */
    ;
opt_terms
    : %empty {} /* 605 */
    | terms {} /* 606 */
    ;
opt_nl
    : %empty {} /* 607 */
    | '\n' {} /* 608 */
    ;
rparen
    : opt_nl ')' {} /* 609 */
    ;
rbracket
    : opt_nl ']' {} /* 610 */
    ;
trailer
    : %empty {} /* 611 */
    | '\n' {} /* 612 */
    | ',' {} /* 613 */
    ;
term
    : ';' {} /* 614 */
    | '\n' {} /* 615 */
    ;
terms
    : term {} /* 616 */
    | terms ';' {} /* 617 */
    ;
none
    : %empty {} /* 618 */
    ;
