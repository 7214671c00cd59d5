# Sounding and silent intervals (To TextGrid (silences)), one "interval START END LABEL"
# line each, LABEL "sounding" or "silent".
form Silences
  sentence File
  positive Minimum_pitch 100
  real Silence_threshold -25
  positive Minimum_silent 0.1
  positive Minimum_sounding 0.1
endform
Read from file: file$
To TextGrid (silences): minimum_pitch, 0, silence_threshold, minimum_silent, minimum_sounding, "silent", "sounding"
count = Get number of intervals: 1
writeInfoLine: "intervals ", count
for i to count
  start = Get start time of interval: 1, i
  end = Get end time of interval: 1, i
  label$ = Get label of interval: 1, i
  appendInfoLine: "interval ", start, " ", end, " ", label$
endfor
