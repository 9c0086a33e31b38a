// The option fields of the solver context, one X-macro entry per option, in the order of the
// option table. Each user of this list defines the three macros before including it:
//   QB_OPT_INT(id, field, ...)   32-bit integer option
//   QB_OPT_DBL(id, field, ...)   double option
//   QB_OPT_STR(id, field, ...)   owned string option (null when unset)
// Arguments after `field` carry the option's default and whatever else the table needs.
// No include guard on purpose: the list is expanded more than once.

QB_OPT_INT(1001, newpoint, 0)
QB_OPT_INT(1002, honorbnds, -1)
QB_OPT_INT(1003, algorithm, 0)
QB_OPT_INT(1007, gradopt, 1)
QB_OPT_INT(1008, hessopt, 0)
QB_OPT_INT(1015, outlev, 2)
QB_OPT_INT(1016, outmode, 0)
QB_OPT_DBL(1022, feastol, 1e-6)
QB_OPT_DBL(1023, feastolabs, 1e-3)
QB_OPT_INT(1031, debug, 0)
QB_OPT_INT(1041, cg_precond, 0)
QB_OPT_INT(1042, blasoption, 1)
QB_OPT_STR(1045, blasoptionlib)
QB_OPT_INT(1046, outappend, 0)
QB_OPT_STR(1047, outdir)
QB_OPT_STR(1048, cplexlibname)
QB_OPT_INT(1057, linsolver, 0)
QB_OPT_STR(1069, xpresslibname)
QB_OPT_STR(1071, tuner_optionsfile)
QB_OPT_INT(1096, out_csvinfo, 0)
QB_OPT_STR(1105, outname)
QB_OPT_STR(1106, out_csvname)
