-- s = s + abs(i - 500000) for 1e6 turns, as bench/VM_bench.cpp runs it.
local abs = math.abs
local s = 0
local i = 0
while i < 1000000 do
  s = s + abs(i - 500000)
  i = i + 1
end
print(s)
