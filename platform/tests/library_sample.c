/* A small shared object that the loader tests load by name, by descriptor and from bytes. */
int plat_sample_value(void) { return PLAT_SAMPLE_VALUE; }
