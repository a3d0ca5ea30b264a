/* the colours of the default scheme */
int scheme;
