#pragma once

// Holds every standard stream (input, output, error) that the caller closed open
// on /dev/null, in the direction the stream is not used in: standard input for
// writing only, standard output and error for reading only. Otherwise the next
// file the program opens would take the closed stream's descriptor: a file of
// the run would be read as standard input, or console text meant for standard
// output written into it. Reads of a held standard input and writes to a held
// output fail as they would on the closed descriptor ("Bad file descriptor"), and
// are reported where they carry data ("-cin", the WAV of "-cout").
void reserveStandardStreams();
