# Glottal pulse times (To PointProcess (periodic, cc)), one "pulse TIME" line each.
form Pulses
  sentence File
  positive Floor 75
  positive Ceiling 600
endform
Read from file: file$
To PointProcess (periodic, cc): floor, ceiling
count = Get number of points
writeInfoLine: "pulses ", count
for i to count
  time = Get time from index: i
  appendInfoLine: "pulse ", time
endfor
